/*
 * Checks how a Windows version record becomes a release name, which records count as NT 6 or
 * later, and that the running system reads as a Linux record.
 */
#include "platform/os_version.h"

#include <gtest/gtest.h>

namespace lumbra::platform {
namespace {

TEST(OsVersion, ReleaseNamesFollowTheTable) {
    struct Case {
        std::uint32_t major, minor, build;
        std::uint16_t service_pack;
        const char* name;
    };
    // Within one major.minor pair, the build number decides the name. Version 6.1 gives Windows7
    // at build 7600 and Windows7.1 at build 7601, and 10.0 turns from Windows10 to Windows11 at
    // build 22000. Versions the table lacks, such as 10.1 or 4.0, give an empty name.
    const Case cases[] = {
        {5, 0, 2195, 0, "Windows2000"}, {5, 1, 2600, 3, "WindowsXP"},
        {5, 2, 3790, 0, "Windows2003"}, {6, 0, 6002, 2, "Vista"},
        {6, 1, 7600, 0, "Windows7"},    {6, 1, 7601, 1, "Windows7.1"},
        {6, 2, 9200, 0, "Windows8"},    {6, 3, 9600, 0, "Windows8.1"},
        {10, 0, 21999, 0, "Windows10"}, {10, 0, 22000, 0, "Windows11"},
        {10, 1, 22000, 0, ""},          {4, 0, 1381, 6, ""},
    };
    for (const auto& c : cases) {
        const OsVersionRecord record{OsFamily::Windows, c.major, c.minor, c.build, c.service_pack};
        EXPECT_EQ(OsNameFromVersion(record), c.name) << c.major << "." << c.minor << "." << c.build;
    }
}

TEST(OsVersion, RunningSystemIsLinuxAndModern) {
    const auto record = RunningSystemVersionSource().Read();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(OsNameFromVersion(*record), "Linux");
    EXPECT_TRUE(IsNt6OrLater(*record));
    EXPECT_FALSE(IsNt6OrLater({OsFamily::Windows, 5, 1, 2600, 3}));
    EXPECT_TRUE(IsNt6OrLater({OsFamily::Windows, 6, 0, 6000, 0}));
}

}  // namespace
}  // namespace lumbra::platform
