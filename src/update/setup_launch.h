#pragma once
// Starting the downloaded setup program. It is code from the network, so it
// runs only when it still verifies against the signature kept beside it; a
// file that does not is deleted with its signature. It is run as a program
// (made executable for its owner and started detached, so it outlives
// Corvane), never handed to a document handler that might open it some
// other way.

#include <string>
#include <string_view>
#include <vector>

namespace lumbra::update {

// True when the setup program at `path` verified and was started with
// `arguments`.
bool StartSetupProgram(const std::string& path, std::string_view public_key,
                       const std::vector<std::string>& arguments);

}  // namespace lumbra::update
