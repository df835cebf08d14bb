// What starts at log-on, as the entries on disk show it: one entry for the
// chosen state, none for Off, each one valid for the desktop, owner-only,
// naming its program in TryExec, and gone after the uninstaller ran.

#include "dialogs/start_at_login.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "dialogs/autostart.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace lumbra::dialogs {
namespace {

namespace fs = std::filesystem;

struct StateCase {
    const char* label;
    StartAtLogin state;
    const char* entry;  // the one entry expected, or null for none
    const char* program;
    const char* program_switch;
};

constexpr StateCase kStates[] = {
    {"off", StartAtLogin::Off, nullptr, nullptr, nullptr},
    {"assistant", StartAtLogin::Assistant, kBackgroundEntryName, "Parlette", " /background"},
    {"corvane", StartAtLogin::Corvane, kAutoStartEntryName, "Corvane", " /autorun"},
};

// Runs a program to its end (at most 20 seconds); its exit code, or -1.
int RunToEnd(const std::string& program, const std::vector<std::string>& arguments) {
    const auto pid = platform::StartProcess(program, arguments);
    if (!pid) {
        return -1;
    }
    return platform::WaitProcess(*pid, 20000).value_or(-1);
}

class StartAtLoginTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        // The folder name decides how the Exec line must quote the path.
        folder = dir / GetParam();
        fs::create_directories(folder);
        for (const char* name : {"Corvane", "Parlette"}) {
            test::WriteFile(folder + "/" + name, "#!/bin/sh\n");
            fs::permissions(folder + "/" + name, fs::perms::owner_all);
        }
        programs = {folder + "/Corvane", folder + "/Parlette"};
        app::App().product_name = "Corvane";
    }

    std::string Autostart() const { return dir / "config/autostart"; }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(Autostart(), error)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    test::TempDir dir;
    test::ScopedEnv config{"XDG_CONFIG_HOME", dir / "config"};
    std::string folder;
    StartPrograms programs;
};

// From every state to every other: exactly the chosen entry remains, and it
// reads back as that state.
TEST_P(StartAtLoginTest, EachStateLeavesOnlyItsOwnEntry) {
    for (const StateCase& from : kStates) {
        for (const StateCase& to : kStates) {
            SCOPED_TRACE(std::string(from.label) + " to " + to.label);
            ASSERT_TRUE(ApplyStartAtLogin(from.state, programs));
            ASSERT_EQ(ReadStartAtLogin(), from.state);
            ASSERT_TRUE(ApplyStartAtLogin(to.state, programs));
            EXPECT_EQ(ReadStartAtLogin(), to.state);
            const auto entries = Entries();
            if (to.entry == nullptr) {
                EXPECT_TRUE(entries.empty()) << entries.front();
            } else {
                EXPECT_EQ(entries, std::vector<std::string>{to.entry});
            }
        }
    }
}

TEST_P(StartAtLoginTest, EntriesAreValidOwnerOnlyAndNameTheirProgram) {
    for (const StateCase& c : kStates) {
        if (c.entry == nullptr) {
            continue;
        }
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(ApplyStartAtLogin(c.state, programs));
        const std::string path = Autostart() + "/" + c.entry;
        const std::string text = test::ReadFile(path);
        const std::string program = folder + "/" + c.program;
        EXPECT_NE(text.find("\nTryExec=" + program + "\n"), std::string::npos) << text;
        // A path of plain letters stands in the line as it is; the others'
        // escapes are read back by ReadStartAtLogin.
        if (std::string(GetParam()) == "plain") {
            EXPECT_NE(text.find("\nExec=\"" + program + "\"" + c.program_switch + "\n"),
                      std::string::npos)
                << text;
        }
        EXPECT_EQ(ReadStartAtLogin(), c.state);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(Autostart().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0077, 0u);
        ASSERT_TRUE(fs::exists("/usr/bin/desktop-file-validate"))
            << "desktop-file-utils is missing: run ./dev deps";
        EXPECT_EQ(RunToEnd("/usr/bin/desktop-file-validate", {path}), 0) << text;
    }
}

// A removed program's entry no longer counts, and choosing the state again
// writes it afresh.
TEST_P(StartAtLoginTest, AnEntryOfAProgramThatIsGoneReadsAsOff) {
    for (const StateCase& c : kStates) {
        if (c.entry == nullptr) {
            continue;
        }
        SCOPED_TRACE(c.label);
        const std::string program = folder + "/" + c.program;
        ASSERT_TRUE(ApplyStartAtLogin(c.state, programs));
        fs::rename(program, program + ".moved");
        EXPECT_EQ(ReadStartAtLogin(), StartAtLogin::Off);
        fs::rename(program + ".moved", program);
        EXPECT_EQ(ReadStartAtLogin(), c.state);
        ASSERT_TRUE(ApplyStartAtLogin(StartAtLogin::Off, programs));
    }
}

// An entry an older version wrote (readable by all, no TryExec) still reads
// as its state, and applying that state again gives it the present form.
TEST_P(StartAtLoginTest, AnOlderEntryIsRewrittenOnApply) {
    const std::string path = Autostart() + "/" + kAutoStartEntryName;
    fs::create_directories(Autostart());
    // The value's own escape: a backslash of the quoting is doubled.
    std::string exec;
    for (const char c : StartExec(programs.corvane, kAutoRunSwitch)) {
        exec += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    test::WriteFile(path, "[Desktop Entry]\nType=Application\nName=Corvane\nExec=" + exec + "\n");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    EXPECT_EQ(ReadStartAtLogin(), StartAtLogin::Corvane);
    ASSERT_TRUE(ApplyStartAtLogin(StartAtLogin::Corvane, programs));
    EXPECT_NE(test::ReadFile(path).find("\nTryExec=" + programs.corvane + "\n"), std::string::npos);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadStartAtLogin(), StartAtLogin::Corvane);
}

// The uninstaller's helper removes the entry of whichever state was chosen.
TEST_P(StartAtLoginTest, TheUninstallerRemovesTheEntry) {
    for (const StateCase& c : kStates) {
        if (c.entry == nullptr) {
            continue;
        }
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(ApplyStartAtLogin(c.state, programs));
        ASSERT_EQ(Entries().size(), 1u);
        EXPECT_EQ(RunToEnd(INSTALL_HELPER, {"forget-launchers", folder}), 0);
        EXPECT_TRUE(Entries().empty());
        EXPECT_EQ(ReadStartAtLogin(), StartAtLogin::Off);
    }
}

INSTANTIATE_TEST_SUITE_P(ProgramFolders, StartAtLoginTest,
                         ::testing::Values("plain", "with space and 100% \"quotes\""));

}  // namespace
}  // namespace lumbra::dialogs
