#include "platform/program_version.h"

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace lumbra::platform {
namespace {

TEST(ProgramVersion, ReadsTheStampBackFromTheFile) {
    const auto version = ReadFileVersion(STAMPED_PROGRAM);
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->major, 1);
    EXPECT_EQ(version->minor, 2);
    EXPECT_EQ(version->build, 10);
    EXPECT_EQ(version->revision, 7);
}

TEST(ProgramVersion, FilesWithoutStampHaveNoVersion) {
    EXPECT_FALSE(ReadFileVersion(RunningProgramFile()).has_value());  // this test binary
    test::TempDir dir;
    test::WriteFile(dir / "text", "not a program");
    EXPECT_FALSE(ReadFileVersion(dir / "text").has_value());
    // The literal is split after \x7f because a hex escape would otherwise swallow the E and F
    // that follow, since both are hex digits.
    test::WriteFile(dir / "cut",
                    "\x7f"
                    "ELF\x02\x01\x01");
    EXPECT_FALSE(ReadFileVersion(dir / "cut").has_value());
    EXPECT_FALSE(ReadFileVersion(dir / "missing").has_value());
}

}  // namespace
}  // namespace lumbra::platform
