// The update server's version pages from any text: the tagged version read
// from a page, and the comparison of two versions, which must be a total
// order (antisymmetric, and every version equal to itself).
//
// Input: page \0 another version

#include "fuzz_input.h"
#include "update/version_compare.h"

using lumbra::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = lumbra::fuzz::Parts(lumbra::fuzz::AsText(data, size), 2);
    using lumbra::update::CompareVersions;
    const std::string version = lumbra::update::ExtractTaggedValue(parts[0], "version");
    const std::string_view other = parts[1];
    const int forward = CompareVersions(version, other);
    Check(forward >= -1 && forward <= 1);
    Check(CompareVersions(other, version) == -forward);
    Check(CompareVersions(version, version) == 0 && CompareVersions(other, other) == 0);
    return 0;
}
