// Version pages and version comparison: what a new-version page says, and
// whether the version it names is newer than the running one.

#include <gtest/gtest.h>

#include <string>

#include "update/version_compare.h"

namespace lumbra::update {
namespace {

struct VersionCase {
    std::string page;   // the version page as served
    std::string other;  // the version it is compared with (the running one)
    std::string value;  // what the page names
    int comparison;     // CompareVersions(value, other)
};

TEST(VersionPagesTest, TaggedValueAndItsComparison) {
    const VersionCase cases[] = {
        // The tag: one separator of any kind, then "<#...#>".
        {"version=<#1.2.0.0#>", "1.0.5.0", "1.2.0.0", 1},
        {"<html><body>version=<#1.0.6.0#></body></html>", "1.0.5.0", "1.0.6.0", 1},
        {"version:<#1.0.5.0#>", "1.0.5.0", "1.0.5.0", 0},
        {"version<#1.2#>", "1.0", "", -1},
        {"version= <#1.2#>", "1.0", "", -1},
        {"Version=<#1.2#>", "1.0", "", -1},
        {"version=<#1.2", "1.0", "", -1},
        {"version=", "1.0", "", -1},
        {"", "1.0", "", -1},
        // Only the first occurrence of the key counts.
        {"version=1.0 version=<#9.0#>", "1.0", "", -1},
        {"subversion=<#2.0#> version=<#1.0#>", "1.0", "2.0", 1},
        // Comparison: missing components are 0, numbers not text.
        {"version=<#1.2#>", "1.2.0", "1.2", 0},
        {"version=<#1.2#>", "1.2.1", "1.2", -1},
        {"version=<#1.10#>", "1.9", "1.10", 1},
        {"version=<#1.2.0.0#>", "1.2", "1.2.0.0", 0},
        {"version=<#1.2.3#>", "1.2.3.0.0.1", "1.2.3", -1},
        {"version=<#2#>", "10", "2", -1},
        // A component without digits counts as 0; leading digits are read.
        {"version=<#1.x#>", "1.0", "1.x", 0},
        {"version=<#1.7beta#>", "1.7", "1.7beta", 0},
        // Against nothing (no patch loaded yet): any non-zero component is newer.
        {"version=<#0.0.0.1#>", "", "0.0.0.1", 1},
        {"version=<#0.0#>", "", "0.0", 0},
        // A component keeps its first 15 characters.
        {"version=<#1.1234567890123459#>", "1.123456789012345", "1.1234567890123459", 0},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE("page \"" + c.page + "\" against \"" + c.other + "\"");
        const std::string value = ExtractTaggedValue(c.page, "version");
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(CompareVersions(value, c.other), c.comparison);
        EXPECT_EQ(CompareVersions(c.other, value), -c.comparison);
    }
}

}  // namespace
}  // namespace lumbra::update
