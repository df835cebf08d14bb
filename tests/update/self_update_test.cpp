// The whole self-update as a user goes through it, with real processes on
// the test display: version A installed by its setup program into a
// temporary prefix; the servers service's update server offering version B
// (or, in one test, a genuinely signed older release behind a version page
// that claims far more, which Corvane neither offers nor installs);
// Corvane A finding B, downloading and verifying it, and starting its setup
// program when it ends; B installed in place of A, with the data folder
// untouched, and started; then "Corvane /uninstall" running "uninst", which
// removes every program file and keeps the data folder. The setup program
// also closes a running Corvane through the single-instance channel before
// it replaces its folder.
//
// Every process this test causes runs a program file inside the test's own
// temporary folder; only such processes are ever signalled.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ipc/single_instance.h"
#include "platform/ini_file.h"
#include "platform/process.h"
#include "platform/process_list.h"
#include "platform/registry_store.h"
#include "release_maker.h"
#include "release_servers.h"
#include "support/loopback_peer.h"
#include "support/session_environment.h"
#include "support/temp_dir.h"
#include "support/x_windows.h"

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;

constexpr char kVersionB[] = "1.0.6.0";

bool WaitFor(const std::function<bool()>& done, int max_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

class SelfUpdateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir / "run");
        ::chmod((dir / "run").c_str(), 0700);
        for (const char* sub : {"home", "home/.local/share/LumbraKestrune", "home/.config",
                                "home/Desktop", "release-a", "release-b"}) {
            fs::create_directories(dir / sub);
        }
        // The process's own per-user folders are the test's: the setup
        // programs, the uninstaller and the single-instance channel use them.
        for (const auto& [name, value] : Environment()) {
            env_.push_back(std::make_unique<ScopedEnv>(name, value));
        }

        servers_ = std::make_unique<ReleaseServers>(dir.path(), dir / "release-b");

        // The program folder both releases are made of points at these servers.
        MakeProgramFolder(dir / "program", true);
        servers_->ServeProgramFolder(dir / "program");
        built_ = StampedVersion(DIST_DIR "/Corvane");
        ASSERT_TRUE(MakeRelease(dir / "program", dir / "release-a"));
        ASSERT_TRUE(MakeRelease(dir / "program", dir / "release-b", kVersionB));
        ASSERT_NE(built_, kVersionB);

        WriteFile(Data() + "/Config.ini", "[Setting]\nKrToken=kept\n");
        WriteFile(Data() + "/notes.txt", "the user's own\n");
    }

    void TearDown() override {
        // Whatever still runs from the test's folders is asked to close, then ended.
        ui::SendToRunningInstance("LumbraKestruneWndClass", {ui::InstanceCommand::Close});
        WaitFor([&] { return Ours().empty(); }, 10000);
        for (const pid_t pid : Ours()) {
            ::kill(pid, SIGKILL);
        }
        for (const pid_t pid : children_) {
            platform::WaitProcess(pid, 5000);
        }
    }

    std::vector<std::pair<std::string, std::string>> Environment() const {
        return {
            {"HOME", dir / "home"},
            {"XDG_DATA_HOME", dir / "home/.local/share"},
            {"XDG_CONFIG_HOME", dir / "home/.config"},
            {"XDG_STATE_HOME", dir / "home/.local/state"},
            {"XDG_DESKTOP_DIR", dir / "home/Desktop"},
            {"XDG_RUNTIME_DIR", dir / "run"},
            {"LUMBRA_DIALOG_RECORD", dir / "dialogs.txt"},
        };
    }

    std::string Data() const { return dir / "home/.local/share/LumbraKestrune"; }
    std::string Folder() const { return dir / "prefix/LumbraKestrune"; }
    std::string Setup(const char* release) const {
        return dir / (std::string(release) + "/" + kSetupRelativePath);
    }

    // Processes of this user that run a program file of the test's folder.
    std::vector<pid_t> Ours() const {
        std::vector<pid_t> found;
        const std::string root = fs::canonical(dir.path()).string() + "/";
        if (const auto processes = platform::SnapshotOwnProcesses()) {
            for (const platform::ProcessEntry& process : *processes) {
                if (process.executable.starts_with(root)) {
                    found.push_back(process.pid);
                }
            }
        }
        return found;
    }

    pid_t StartInstalledCorvane(const std::vector<std::string>& extra_env,
                                const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> env;
        for (const auto& [name, value] : Environment()) {
            env.push_back(name + "=" + value);
        }
        for (const char* name : {"DISPLAY", "XAUTHORITY", "ASAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                env.push_back(std::string(name) + "=" + value);
            }
        }
        env.push_back("PATH=/usr/bin:/bin");
        const auto session = lumbra::test::SessionVariables();
        env.insert(env.end(), session.begin(), session.end());
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        const auto pid =
            sandbox.Start(Folder() + "/Corvane", arguments,
                          platform::ProcessOptions{.working_folder = {}, .environment = env});
        EXPECT_TRUE(pid.has_value());
        if (pid) {
            children_.push_back(*pid);
        }
        return pid.value_or(0);
    }

    void ExpectDataUntouched() {
        EXPECT_EQ(platform::ini::ReadText(Data() + "/Config.ini", "Setting", "KrToken", "", 64),
                  "kept");
        EXPECT_EQ(ReadFile(Data() + "/notes.txt"), "the user's own\n");
    }

    std::vector<std::string> PrefixEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir / "prefix")) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    // Programs that run a setup program run in it.
    SetupSandbox sandbox{dir / "sandbox"};
    std::string built_;
    std::unique_ptr<ReleaseServers> servers_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    std::vector<pid_t> children_;
};

TEST_F(SelfUpdateTest, InstalledVersionUpdatesItselfAndUninstallsCleanly) {
    ASSERT_EQ(
        sandbox.Run("/bin/sh", {Setup("release-a"), "--prefix", dir / "prefix", "--no-launch"}), 0);
    ASSERT_EQ(StampedVersion(Folder() + "/Corvane"), built_);
    const std::string launcher =
        sandbox.LauncherFolder(dir / "home/.local/share") + "/lumbrakestrune-corvane.desktop";
    ASSERT_TRUE(fs::exists(launcher));

    // Corvane A finds B at its first start of the day and the user takes it.
    const pid_t a = StartInstalledCorvane({"LUMBRA_TEST_UPDATE_ANSWER=btnUpdate"});
    EXPECT_TRUE(
        servers_->update().WaitForLine("update GET /kr/update/release.json 200 signed", 30000));
    EXPECT_TRUE(servers_->update().WaitForLine(
        "update GET /kr/update/LumbraKestruneSetup.exe 200 signed", 30000));
    const auto a_exit = platform::WaitProcess(a, 60000);
    ASSERT_TRUE(a_exit.has_value()) << "Corvane A did not end after the download";
    EXPECT_EQ(*a_exit, 0);
    std::erase(children_, a);

    // Its setup program replaces A with B and starts B.
    ASSERT_TRUE(WaitFor([&] { return StampedVersion(Folder() + "/Corvane") == kVersionB; }, 60000))
        << ReadFile(sandbox.Log(dir / "home/.local/state"));
    EXPECT_NE(ReadFile(Folder() + "/.lumbra-install").find("version=1.0.6.0"), std::string::npos);
    // The old folder is kept for going back once the new one is in place.
    EXPECT_TRUE(WaitFor(
        [&] {
            return PrefixEntries() ==
                   std::vector<std::string>{".LumbraKestrune.previous", "LumbraKestrune"};
        },
        30000));
    EXPECT_EQ(StampedVersion(dir / "prefix/.LumbraKestrune.previous/Corvane"), built_);
    ASSERT_TRUE(WaitFor(
        [&] {
            return ReadFile(Data() + "/run.dat").find("Corvane 1.0.6.0 starts") !=
                   std::string::npos;
        },
        30000))
        << ReadFile(Data() + "/run.dat");
    EXPECT_NE(ReadFile(Data() + "/run.dat").find("Corvane " + built_ + " starts"),
              std::string::npos);
    EXPECT_FALSE(Ours().empty());
    ExpectDataUntouched();
    // Nothing but the update offer was shown: no failure notice.
    EXPECT_EQ(ReadFile(dir / "dialogs.txt"), "");

    // B closes; "Corvane /uninstall" then starts the uninstaller, which
    // removes every program file, the kept version's too.
    // B may still be opening its window: it is asked until it answers.
    ASSERT_TRUE(WaitFor(
        [] {
            return ui::SendToRunningInstance("LumbraKestruneWndClass",
                                             {ui::InstanceCommand::Close});
        },
        30000));
    ASSERT_TRUE(WaitFor([&] { return Ours().empty(); }, 20000));
    const pid_t uninstall = StartInstalledCorvane({}, {"/uninstall"});
    EXPECT_EQ(platform::WaitProcess(uninstall, 30000), 0);
    std::erase(children_, uninstall);
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(Folder()); }, 30000));
    EXPECT_TRUE(WaitFor([&] { return PrefixEntries().empty(); }, 10000));
    EXPECT_FALSE(fs::exists(launcher));
    EXPECT_TRUE(WaitFor([&] { return Ours().empty(); }, 15000));
    ExpectDataUntouched();
}

TEST_F(SelfUpdateTest, SetupClosesTheRunningCorvaneBeforeReplacingIt) {
    ASSERT_EQ(
        sandbox.Run("/bin/sh", {Setup("release-a"), "--prefix", dir / "prefix", "--no-launch"}), 0);
    // Today's check has run already: this Corvane offers nothing by itself.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    fs::create_directories(dir / "home/.config/LumbraKestrune");
    platform::RegistryStore(dir / "home/.config/LumbraKestrune/registry.ini")
        .WriteNumber("Software\\LumbraKestrune", "UpdateDay",
                     static_cast<std::uint32_t>(local.tm_mday));
    const pid_t a = StartInstalledCorvane({});
    ASSERT_TRUE(WaitFor([&] { return !WindowsOf(a, "Corvane").empty(); }, 30000));
    ASSERT_TRUE(WaitFor(
        [&] { return fs::exists(ui::InstanceSocketPath("LumbraKestruneWndClass")); }, 30000));

    ASSERT_EQ(sandbox.Run("/bin/sh", {Setup("release-b"), "--replace", Folder(), "--no-launch"}),
              0);
    EXPECT_TRUE(platform::WaitProcess(a, 1000).has_value()) << "Corvane A still runs";
    std::erase(children_, a);
    EXPECT_EQ(StampedVersion(Folder() + "/Corvane"), kVersionB);
    EXPECT_TRUE(Ours().empty());
    ExpectDataUntouched();
}

TEST_F(SelfUpdateTest, OlderSignedReleaseIsNeitherOfferedNorInstalled) {
    // The update server hands out a genuinely signed release older than the
    // installed one, and a version page that claims far more.
    fs::remove_all(dir / "release-b");
    ASSERT_TRUE(MakeRelease(dir / "program", dir / "release-b", "0.0.0.1",
                            {"--catalog", DIST_DIR "/../catalog/cd.dat"}));
    WriteFile(dir / "release-b/kr/update/newversion.htm", "version=<#9.9.9.9#>\n");
    ASSERT_EQ(
        sandbox.Run("/bin/sh", {Setup("release-a"), "--prefix", dir / "prefix", "--no-launch"}), 0);

    // Corvane A runs its check of the day and would take any offer.
    const pid_t a = StartInstalledCorvane({"LUMBRA_TEST_UPDATE_ANSWER=btnUpdate"});
    EXPECT_TRUE(
        servers_->update().WaitForLine("update GET /kr/update/release.json 200 signed", 30000));
    EXPECT_TRUE(servers_->update().WaitForLine("update GET /kr/cd.cab 200", 30000));
    // The decision follows the catalog at once; an offer would fetch the
    // change log for the dialog, then the setup.
    EXPECT_FALSE(servers_->update().WaitForLine("GET /kr/update/version.htm", 5000));
    EXPECT_FALSE(servers_->update().WaitForLine("GET /kr/update/LumbraKestruneSetup.exe", 100));
    EXPECT_FALSE(platform::WaitProcess(a, 0).has_value()) << "Corvane A ended";

    ASSERT_TRUE(WaitFor(
        [] {
            return ui::SendToRunningInstance("LumbraKestruneWndClass",
                                             {ui::InstanceCommand::Close});
        },
        30000));
    EXPECT_EQ(platform::WaitProcess(a, 30000), 0);
    std::erase(children_, a);
    EXPECT_EQ(StampedVersion(Folder() + "/Corvane"), built_);
    EXPECT_FALSE(fs::exists(Data() + "/LumbraKestruneSetup.exe"));
    EXPECT_EQ(ReadFile(dir / "dialogs.txt"), "");
    ExpectDataUntouched();
}

}  // namespace
}  // namespace lumbra::test
