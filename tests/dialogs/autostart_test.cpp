/*
 * Checks the desktop autostart entry that WriteAutoStart writes, ReadAutoStart reads and
 * RemoveAutoStart deletes. XDG_CONFIG_HOME points into a temporary folder, so the entry lands at
 * config/autostart/DllRepair.desktop inside it. ReadAutoStart reports on only when an entry's Exec
 * line names a program file that exists and is not a folder, so each test makes its own program
 * file and can remove it. AutoStartExec and ProgramOfExec are checked as a round trip for awkward
 * paths.
 */
#include "dialogs/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace lumbra::dialogs {
namespace {

namespace fs = std::filesystem;

class AutoStartTest : public ::testing::Test {
  protected:
    std::string Entry() const { return dir / "config/autostart/DllRepair.desktop"; }
    // A program file of the test's own, so that it can be removed.
    std::string MakeProgram(const std::string& name) const {
        const std::string path = dir / name;
        test::WriteFile(path, "#!/bin/sh\n");
        return path;
    }

    test::TempDir dir;
    // Declared after dir, so the variable is set once the folder exists and, since members are
    // destroyed in reverse order, is restored before the folder is removed.
    test::ScopedEnv config{"XDG_CONFIG_HOME", dir / "config"};
};

TEST_F(AutoStartTest, WrittenReadBackAndRemoved) {
    const std::string program = MakeProgram("Corvane");
    EXPECT_FALSE(ReadAutoStart());
    ASSERT_TRUE(WriteAutoStart(program, "Corvane"));
    EXPECT_EQ(AutoStartEntryPath(), Entry());
    EXPECT_TRUE(ReadAutoStart());
    const std::string text = test::ReadFile(Entry());
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    // The program path is written in double quotes and followed by /autorun.
    EXPECT_NE(text.find("\nExec=\"" + program + "\" /autorun\n"), std::string::npos) << text;

    EXPECT_EQ(text.find("\nIcon="), std::string::npos) << "no icon beside the program";

    RemoveAutoStart();
    EXPECT_FALSE(fs::exists(Entry()));
    EXPECT_FALSE(ReadAutoStart());
    RemoveAutoStart();  // nothing there: nothing happens
    EXPECT_FALSE(fs::exists(Entry()));
}

// The entry keeps its file name and shows the program's own icon, the
// largest one beside it.
TEST_F(AutoStartTest, EntryCarriesTheProgramsIcon) {
    const std::string program = MakeProgram("Corvane");
    fs::create_directories(dir / "icons");
    // Icons are looked up in an icons folder beside the program; of the 48 and 256 sizes,
    // corvane_256.png is expected.
    for (const char* icon : {"icons/corvane_48.png", "icons/corvane_256.png"}) {
        test::WriteFile(dir / icon, "png");
    }
    ASSERT_TRUE(WriteAutoStart(program, "Corvane"));
    const std::string text = test::ReadFile(Entry());
    EXPECT_NE(text.find("\nIcon=" + (dir / "icons/corvane_256.png") + "\n"), std::string::npos)
        << text;
}

TEST_F(AutoStartTest, EntryNamingAMissingProgramReadsAsOff) {
    const std::string program = MakeProgram("Corvane");
    ASSERT_TRUE(WriteAutoStart(program, "Corvane"));
    fs::remove(program);
    EXPECT_FALSE(ReadAutoStart());
    // A folder is not a program file either.
    ASSERT_TRUE(WriteAutoStart(dir.path(), "Corvane"));
    EXPECT_FALSE(ReadAutoStart());
}

TEST_F(AutoStartTest, ProgramPathsSurviveTheExecLine) {
    // Each name holds something the Exec line must quote or escape: a space, a double quote, a
    // dollar sign, a backslash, percent field codes, a backtick, or a fake /autorun.
    for (const std::string name : {"plain", "with space", "quote\"d", "dollar$HOME", "back\\slash",
                                   "per%cent %u", "tick`s", "ends /autorun here"}) {
        SCOPED_TRACE(name);
        fs::create_directories(dir / name);
        const std::string program = MakeProgram(name + "/Corvane");
        ASSERT_TRUE(WriteAutoStart(program, "Corvane"));
        EXPECT_TRUE(ReadAutoStart());
        // ProgramOfExec must give back exactly the path that AutoStartExec was given.
        EXPECT_EQ(ProgramOfExec(AutoStartExec(program)), program);
        fs::remove(program);
        EXPECT_FALSE(ReadAutoStart());
    }
}

TEST_F(AutoStartTest, EntriesWrittenByOthersAreReadAsTheDesktopWould) {
    const std::string program = MakeProgram("Corvane");
    fs::create_directories(dir / "config/autostart");
    struct Case {
        std::string text;
        bool on;
    };
    // An unquoted path, spaces around "=", CRLF line ends and an Exec line without arguments all
    // read as on. A missing Exec, another group, an Exec padded with 3000 spaces, a different
    // program name (".old") and an empty file all read as off.
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=" + program + " /autorun\n", true},
        {"[Desktop Entry]\nExec = " + program + "\n", true},
        {"[Desktop Entry]\r\nExec=\"" + program + "\" /autorun\r\n", true},
        {"[Desktop Entry]\nType=Application\n", false},
        {"[Other Group]\nExec=" + program + " /autorun\n", false},
        {"[Desktop Entry]\nExec=" + program + std::string(3000, ' ') + "\n", false},
        {"[Desktop Entry]\nExec=" + program + ".old /autorun\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        test::WriteFile(Entry(), c.text);
        EXPECT_EQ(ReadAutoStart(), c.on);
    }
}

}  // namespace
}  // namespace lumbra::dialogs
