/*
 * Checks ReadAdminFile, which reads a file only when no user but root could have written it or the
 * folders above it; otherwise it refuses the file with a reason or reports it absent. The fixture
 * builds a fresh case tree for each test, with root-owned 0755 folders and a 0644 policy file, and
 * first asserts that this baseline reads. The table test then rebuilds the tree for every case and
 * changes one thing. It checks the outcome, a part of the reason and the content, which is empty
 * unless the file was read.
 */
#include "platform/admin_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace lumbra::platform {
namespace {

namespace fs = std::filesystem;
using Outcome = AdminFileRead::Outcome;

// The cases live in the build folder: its chain of folders belongs to root
// when root builds, while the temporary folder is writable by everybody and
// would refuse every case. Another user's file needs root to make, so the
// table runs only as root.
class AdminFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Checked before anything is made, so a skipped test leaves root empty and TearDown
        // removes nothing.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "only root can make files of root and of other users";
        }
        // A folder of each test's own: the suite runs tests side by side.
        root =
            fs::path(CASES_DIR) / (std::string("admin_file_cases_") +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        file = (root / "etc/policy.ini").string();
        // Clears leftovers of an earlier run, since the table test calls SetUp again for each
        // case.
        fs::remove_all(root);
        fs::create_directories(root / "etc");
        for (const fs::path& folder : {root, root / "etc"}) {
            ::chmod(folder.c_str(), 0755);
        }
        std::ofstream(root / "etc/policy.ini") << "[Locked]\nCanUpdate=0\n";
        ::chmod((root / "etc/policy.ini").c_str(), 0644);
        // The chain above the case folder must itself be trusted, or no case
        // says anything.
        ASSERT_EQ(ReadAdminFile(file).outcome, Outcome::Read)
            << ReadAdminFile(file).reason << " (the build folder's chain)";
    }
    void TearDown() override {
        if (!root.empty()) {
            fs::remove_all(root);
        }
    }

    fs::path root;
    std::string file;
};

TEST_F(AdminFileTest, TrustsOnlyWhatNobodyButRootCanHaveWritten) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> change;
        Outcome outcome;
        // Matched as a substring. The empty text is found in any reason, so cases with an empty
        // reason check only outcome and content.
        const char* reason;  // part of the reason given
    };
    const fs::path policy = "etc/policy.ini";
    const Case cases[] = {
        {"root's 0644 file", [](const fs::path&) {}, Outcome::Read, ""},
        {"root's 0600 file", [&](const fs::path& r) { ::chmod((r / policy).c_str(), 0600); },
         Outcome::Read, ""},
        {"writable by its group", [&](const fs::path& r) { ::chmod((r / policy).c_str(), 0664); },
         Outcome::Refused, "writable by its group"},
        {"writable by others", [&](const fs::path& r) { ::chmod((r / policy).c_str(), 0646); },
         Outcome::Refused, "writable by other users"},
        {"another user's file",
         [&](const fs::path& r) { ASSERT_EQ(::chown((r / policy).c_str(), 1234, 0), 0); },
         Outcome::Refused, "owned by user 1234"},
        {"a folder others may write",
         [](const fs::path& r) { ::chmod((r / "etc").c_str(), 01777); }, Outcome::Refused,
         "etc is writable by other users"},
        {"a folder of another user",
         [](const fs::path& r) { ASSERT_EQ(::chown((r / "etc").c_str(), 1234, 0), 0); },
         Outcome::Refused, "etc is owned by user 1234"},
        {"a link in place of the file",
         [&](const fs::path& r) {
             fs::rename(r / policy, r / "real.ini");
             fs::create_symlink(r / "real.ini", r / policy);
         },
         Outcome::Refused, "policy.ini is a symbolic link"},
        {"a link in place of a folder",
         [](const fs::path& r) {
             fs::rename(r / "etc", r / "real");
             fs::create_symlink(r / "real", r / "etc");
         },
         Outcome::Refused, "etc is a symbolic link"},
        {"a pipe in place of the file",
         [&](const fs::path& r) {
             fs::remove(r / policy);
             ::mkfifo((r / policy).c_str(), 0644);
         },
         Outcome::Refused, "not a regular file"},
        {"a folder in place of the file",
         [&](const fs::path& r) {
             fs::remove(r / policy);
             fs::create_directory(r / policy);
         },
         Outcome::Refused, "not a regular file"},
        {"no file", [&](const fs::path& r) { fs::remove(r / policy); }, Outcome::Absent, ""},
        {"no folder", [](const fs::path& r) { fs::remove_all(r / "etc"); }, Outcome::Absent, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp is called again to rebuild the baseline tree before this case's change, and it
        // asserts again that the baseline reads.
        SetUp();
        c.change(root);
        const AdminFileRead read = ReadAdminFile(file);
        EXPECT_EQ(read.outcome, c.outcome) << read.reason;
        EXPECT_NE(read.reason.find(c.reason), std::string::npos) << read.reason;
        if (c.outcome == Outcome::Read) {
            EXPECT_EQ(read.content, "[Locked]\nCanUpdate=0\n");
        } else {
            EXPECT_EQ(read.content, "");
        }
    }
}

TEST_F(AdminFileTest, AFileLargerThanTheLimitIsRefused) {
    // The baseline is 21 bytes, so with 2000 semicolons and a newline the file is 2022 bytes: over
    // a 1024 limit and under a 4096 one.
    std::ofstream(file, std::ios::app) << std::string(2000, ';') << "\n";
    EXPECT_EQ(ReadAdminFile(file, 1024).outcome, Outcome::Refused);
    EXPECT_EQ(ReadAdminFile(file, 4096).outcome, Outcome::Read);
}

// A plain test without the fixture, so it runs as any user. A relative path, one with a .. part
// and an empty path are all refused, not reported absent.
TEST(AdminFile, ARelativeOrClimbingPathIsRefused) {
    EXPECT_EQ(ReadAdminFile("etc/passwd").outcome, Outcome::Refused);
    EXPECT_EQ(ReadAdminFile("/etc/../etc/passwd").outcome, Outcome::Refused);
    EXPECT_EQ(ReadAdminFile("").outcome, Outcome::Refused);
}

}  // namespace
}  // namespace lumbra::platform
