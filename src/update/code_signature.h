#pragma once
// The signature checks of downloaded code live with the downloads
// (provision/code_signature.h); the update code keeps its own names for them.

#include "provision/code_signature.h"

namespace lumbra::update {

using provision::kSignatureBytes;
using provision::ParseSignatureFile;
using provision::VerifyFileSignature;
using provision::VerifySignature;

}  // namespace lumbra::update
