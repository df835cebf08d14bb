#pragma once
// Base64 lives with the downloads, which check signatures with it; the
// configuration code keeps calling it by its own names.

#include "provision/base64.h"

namespace lumbra::config {

using provision::DecodeBase64;
using provision::EncodeBase64;

}  // namespace lumbra::config
