#pragma once
// Starting the downloaded setup program. It is code from the network, so it
// runs only when it still verifies against the signature kept beside it and
// is still the setup program of the release manifest kept beside it, at a
// version not lower than the running one (release_check.h); a file that
// fails any of these is deleted with what was kept beside it. It is run as a
// program (made executable for its owner and started detached, so it
// outlives Corvane), never handed to a document handler that might open it
// some other way.

#include <string>
#include <string_view>
#include <vector>

#include "update/release_check.h"

namespace lumbra::update {

// True when the setup program at `path` passed its checks and was started
// with `arguments`.
bool StartSetupProgram(const std::string& path, const ReleaseTrust& trust,
                       std::string_view running_version, const std::vector<std::string>& arguments);

}  // namespace lumbra::update
