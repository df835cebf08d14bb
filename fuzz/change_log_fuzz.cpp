// The update server's change log from any text, against a running version
// from the input.
//
// Input: running version \0 change-log page
#include "fuzz_input.h"
#include "update/change_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = lumbra::fuzz::Parts(lumbra::fuzz::AsText(data, size), 2);
    lumbra::update::BuildChangeLog(parts[1], parts[0]);
    return 0;
}
