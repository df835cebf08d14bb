#pragma once
// Reading the update server's version pages and comparing dotted versions.
//
// A version page carries its version tagged as `version=<#1.0.6.0#>`: the
// key, exactly one separator character of any kind, then the value between
// "<#" and "#>". Only the first occurrence of the key counts.

#include <string>
#include <string_view>

namespace lumbra::update {

// The value tagged after the first occurrence of `key` in `page`; empty when
// the key is missing or not followed by one character and "<#...#>". Case
// matters throughout.
std::string ExtractTaggedValue(std::string_view page, std::string_view key);

// -1, 0 or 1 as `a` is older than, equal to or newer than `b`. Components
// are compared as decimal numbers (leading digits; none reads as 0), and
// missing trailing components count as 0, so 1.2 equals 1.2.0.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace lumbra::update
