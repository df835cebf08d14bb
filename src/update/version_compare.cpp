/*
 * Reads tagged values from version pages and compares dotted versions. CompareVersions splits each
 * version with Components, which turns each dot-separated piece into a number through
 * ComponentValue. It then compares the shared components in order and, if those match, looks only
 * at whether the longer version has any non-zero tail. ExtractTaggedValue stands apart.
 */
#include "update/version_compare.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace lumbra::update {
namespace {

// A component keeps at most this many characters, so its number always
// fits: fifteen decimal digits stay far below the 64-bit limit.
constexpr std::size_t kMaxComponentChars = 15;

std::uint64_t ComponentValue(std::string_view component) {
    // Only leading digits count: "12rc" reads 12, while "rc1" and an empty piece read 0.
    component = component.substr(0, kMaxComponentChars);
    std::uint64_t value = 0;
    for (const char c : component) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::vector<std::uint64_t> Components(std::string_view version) {
    std::vector<std::uint64_t> values;
    std::size_t start = 0;
    while (true) {
        // On the last piece dot is npos, so dot - start wraps around and substr takes the rest.
        // "1..2" gives 1, 0, 2.
        const std::size_t dot = version.find('.', start);
        values.push_back(ComponentValue(version.substr(start, dot - start)));
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    return values;
}

bool AnyAboveZero(const std::vector<std::uint64_t>& values, std::size_t from) {
    for (std::size_t i = from; i < values.size(); ++i) {
        if (values[i] > 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string ExtractTaggedValue(std::string_view page, std::string_view key) {
    const std::size_t found = page.find(key);
    if (found == std::string_view::npos) {
        return {};
    }
    // The +1 skips the single separator character, whatever it is.
    const std::size_t value_tag = found + key.size() + 1;
    if (value_tag + 2 > page.size() || page.substr(value_tag, 2) != "<#") {
        return {};
    }
    const std::size_t end = page.find("#>", value_tag + 2);
    if (end == std::string_view::npos) {
        return {};
    }
    return std::string(page.substr(value_tag + 2, end - value_tag - 2));
}

int CompareVersions(std::string_view a, std::string_view b) {
    const std::vector<std::uint64_t> left = Components(a);
    const std::vector<std::uint64_t> right = Components(b);
    const std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (left[i] != right[i]) {
            return left[i] < right[i] ? -1 : 1;
        }
    }
    if (left.size() < right.size()) {
        return AnyAboveZero(right, common) ? -1 : 0;
    }
    if (right.size() < left.size()) {
        return AnyAboveZero(left, common) ? 1 : 0;
    }
    return 0;
}

}  // namespace lumbra::update
