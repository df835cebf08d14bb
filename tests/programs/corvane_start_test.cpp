// Whole-process tests of Corvane's start: the real program file, started as
// a user would, watched on the test display from outside.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ipc/single_instance.h"
#include "platform/ini_file.h"
#include "platform/process.h"
#include "support/loopback_peer.h"
#include "support/net_test_support.h"
#include "support/session_environment.h"
#include "support/stalling_server.h"
#include "support/started_programs.h"
#include "support/temp_dir.h"
#include "support/x_windows.h"

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;

bool WaitFor(const std::function<bool()>& done, int max_ms = 15000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool Alive(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

// A program folder of its own (the program file is copied, because the
// program finds its folder from its own file) and a private home.
class CorvaneStartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir / "program");
        fs::copy_file(DIST_DIR "/Corvane", dir / "program/Corvane");
        for (const char* file : {"deployment.ini", "Config.ini", "oem.ini"}) {
            fs::copy_file(std::string(DIST_DIR "/") + file, dir / ("program/" + std::string(file)));
        }
        fs::create_directory_symlink(DIST_DIR "/language", dir / "program/language");
        fs::create_directory_symlink(DIST_DIR "/skin", dir / "program/skin");
        fs::create_symlink(DIST_DIR "/node.so", dir / "program/node.so");
        if (fs::exists(DIST_DIR "/locales")) {
            fs::create_directory_symlink(DIST_DIR "/locales", dir / "program/locales");
        }
        fs::create_directories(dir / "run");
        ::chmod((dir / "run").c_str(), 0700);
        runtime_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", dir / "run");
        // A configuration server of its own, so that the start-up fetch
        // succeeds and shows no message in the way of these tests.
        WriteFile(dir / "creds.json", R"({"aid":"acct","ak":"AK","sk":"SK","bucket":"bundles"})");
        config_server_ = std::make_unique<LoopbackPeer>(
            "server/peers/config_server.js",
            std::vector<std::string>{"--settings", DIST_DIR "/deployment.ini", "--credentials",
                                     dir / "creds.json"});
        UseConfigPage(config_server_->Url("/api/config"));
    }

    void UseConfigPage(const std::string& address) {
        ASSERT_TRUE(platform::ini::WriteText(dir / "program/deployment.ini", "Servers",
                                             "ConfigPage", address));
    }

    void TearDown() override {
        // Close whatever instance is left through its own socket, then make
        // sure the processes this test started are gone.
        ui::SendToRunningInstance("LumbraKestruneWndClass", {ui::InstanceCommand::Close});
        programs_.ReapAll(5000);
        // A restarted instance is not our child; it has been asked to close.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    pid_t Start(std::vector<std::string> arguments = {}, std::vector<std::string> extra_env = {}) {
        std::vector<std::string> env = ProgramEnvironment(dir.path());
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        return programs_.Start(dir / "program/Corvane", arguments,
                               platform::ProcessOptions{.working_folder = {}, .environment = env});
    }

    std::optional<int> Finish(pid_t pid, int timeout_ms) {
        return programs_.Finish(pid, timeout_ms);
    }

    std::optional<XWindowInfo> MainWindow(pid_t pid) {
        const auto windows = WindowsOf(pid, "Corvane");
        return windows.empty() ? std::nullopt : std::optional(windows.front());
    }

    std::string Dialogs() { return ReadFile(dir / "dialogs.txt"); }

    TempDir dir;
    StartedPrograms programs_;
    std::unique_ptr<ScopedEnv> runtime_;
    std::unique_ptr<LoopbackPeer> config_server_;
};

TEST_F(CorvaneStartTest, SecondStartShowsTheHiddenFirstWindowAndEnds) {
    const pid_t first = Start({"/autorun"});
    ASSERT_TRUE(WaitFor([&] { return MainWindow(first).has_value(); }));
    ASSERT_TRUE(WaitFor([&] { return !MainWindow(first)->viewable; }));

    const pid_t second = Start();
    EXPECT_EQ(Finish(second, 15000), 0);
    EXPECT_TRUE(WaitFor([&] { return MainWindow(first) && MainWindow(first)->viewable; }));
    EXPECT_TRUE(Alive(first));
    EXPECT_TRUE(WindowsOf(second).empty());
}

TEST_F(CorvaneStartTest, UninstallSwitchWhileRunningOnlyActivates) {
    const pid_t first = Start();
    ASSERT_TRUE(WaitFor([&] { return MainWindow(first) && MainWindow(first)->viewable; }));
    const pid_t second = Start({"/uninstall"});
    EXPECT_EQ(Finish(second, 15000), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Alive(first));
    EXPECT_TRUE(MainWindow(first) && MainWindow(first)->viewable);
}

TEST_F(CorvaneStartTest, RestartFlagStartsANewProcessThatOpensItsWindow) {
    const pid_t first = Start({}, {"LUMBRA_TEST_REQUEST_RESTART=1"});
    EXPECT_EQ(Finish(first, 15000), 0);
    // Other tests may run programs on the same display: only a process of
    // this test's program file counts.
    const auto ours = [&](pid_t pid) {
        return ReadFile("/proc/" + std::to_string(pid) + "/cmdline")
            .starts_with(dir / "program/Corvane");
    };
    std::optional<XWindowInfo> restarted;
    ASSERT_TRUE(WaitFor([&] {
        for (const XWindowInfo& window : TopLevelWindows()) {
            if (window.title == "Corvane" && window.viewable && window.pid != first &&
                ours(window.pid)) {
                restarted = window;
                return true;
            }
        }
        return false;
    }));
    const std::string command_line =
        ReadFile("/proc/" + std::to_string(restarted->pid) + "/cmdline");
    EXPECT_NE(command_line.find(std::string("/Restart\0", 9)), std::string::npos) << command_line;
}

// A configuration server that refuses the program, late enough for the
// main window to be open, so that the network notice is shown over it.
std::unique_ptr<LoopbackPeer> StartRefusingConfigServer(const TempDir& dir) {
    fs::create_directories(dir / "raw");
    WriteFile(dir / "raw/refused", R"({"result":0})");
    return std::make_unique<LoopbackPeer>(
        "server/peers/config_server.js",
        std::vector<std::string>{"--settings", DIST_DIR "/deployment.ini", "--raw-dir", dir / "raw",
                                 "--delay-ms", "3000"});
}

TEST_F(CorvaneStartTest, UnreachableConfigurationServerIsReportedOverTheMainWindow) {
    // The server refuses only after a pause, with the main window up; a
    // refusal before the window exists is the next test's.
    config_server_.reset();
    const auto refusing = StartRefusingConfigServer(dir);
    UseConfigPage(refusing->Url("/api/config/raw/refused"));
    const pid_t pid = Start();
    ASSERT_TRUE(
        WaitFor([&] { return Dialogs().find("Could not reach the server") != std::string::npos; }));
    EXPECT_TRUE(MainWindow(pid) && MainWindow(pid)->viewable);
}

TEST_F(CorvaneStartTest, MissingSkinPackShowsSkinLostAndEndsWithoutWindow) {
    fs::remove(dir / "program/skin");
    const pid_t pid = Start();
    std::optional<XWindowInfo> box;
    ASSERT_TRUE(WaitFor([&] {
        const auto windows = WindowsOf(pid, "Error");
        box = windows.empty() ? std::nullopt : std::optional(windows.front());
        return box.has_value() && box->viewable;
    }));
    EXPECT_FALSE(MainWindow(pid).has_value());
    RequestClose(box->id);
    EXPECT_EQ(Finish(pid, 15000), 0);
    EXPECT_TRUE(Dialogs().starts_with("Error|")) << Dialogs();
    EXPECT_NE(Dialogs().find("reinstall"), std::string::npos) << Dialogs();
}

TEST_F(CorvaneStartTest, OldWindowsReleaseShowsTooLowOsAndEnds) {
    const pid_t pid = Start({}, {"LUMBRA_TEST_OS_VERSION=6.3.9600"});
    ASSERT_TRUE(WaitFor([&] {
        for (const XWindowInfo& window : WindowsOf(pid)) {
            if (window.viewable) {
                return true;
            }
        }
        return false;
    }));
    EXPECT_FALSE(MainWindow(pid).has_value());
    for (const XWindowInfo& window : WindowsOf(pid)) {
        RequestClose(window.id);
    }
    EXPECT_EQ(Finish(pid, 15000), 0);
    EXPECT_NE(Dialogs().find("Windows8.1"), std::string::npos) << Dialogs();
    EXPECT_EQ(Dialogs().find("%s"), std::string::npos);
}

// The configuration fetch may still wait for a server that never finishes
// its answer when the user closes the window; the process ends all the same,
// a few seconds later at most.
TEST_F(CorvaneStartTest, ClosingTheWindowDoesNotWaitForAStalledConfigurationServer) {
    for (const auto mode : {StallingServer::Mode::Silent, StallingServer::Mode::Trickling}) {
        SCOPED_TRACE(mode == StallingServer::Mode::Silent ? "silent" : "trickling");
        const StallingServer server(mode);
        UseConfigPage(server.Url("/api/config"));
        const pid_t pid = Start();
        ASSERT_TRUE(WaitFor([&] { return MainWindow(pid) && MainWindow(pid)->viewable; }));
        ASSERT_TRUE(WaitFor([&] { return server.connections() >= 1; }));

        RequestClose(MainWindow(pid)->id);
        ASSERT_TRUE(WaitFor([&] { return !MainWindow(pid).has_value(); }));
        // The end waits three seconds at most for the fetch.
        EXPECT_EQ(Finish(pid, 6000), 0);
    }
}

// A notice that nobody answers does not keep the program alive once its
// main window is asked to close (the uninstaller does so).
TEST_F(CorvaneStartTest, CloseWithTheNetworkNoticeOpenEndsTheProcess) {
    const auto refusing = StartRefusingConfigServer(dir);
    UseConfigPage(refusing->Url("/api/config/raw/refused"));
    const pid_t pid = Start();
    ASSERT_TRUE(
        WaitFor([&] { return Dialogs().find("Could not reach the server") != std::string::npos; }));

    EXPECT_TRUE(ui::SendToRunningInstance("LumbraKestruneWndClass", {ui::InstanceCommand::Close}));
    EXPECT_EQ(Finish(pid, 10000), 0);
}

// What the user sees of that notice, with no window manager: the dialog over
// the main window, painted with its text (read back from the screen), about
// as tall as its layout (190 pixels and the frame around it) and centred
// over the main window, and still painted fourteen seconds after the start. Also when no server
// runs at all, so that the fetch fails before the main window is even made.
TEST_F(CorvaneStartTest, NetworkNoticeShowsItsTextOverTheMainWindow) {
    config_server_.reset();
    const auto refusing = StartRefusingConfigServer(dir);
    struct Case {
        const char* name;
        std::string config_page;
    };
    const Case cases[] = {
        {"no server", "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/api/config"},
        {"a server that refuses after a pause", refusing->Url("/api/config/raw/refused")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseConfigPage(c.config_page);
        ::unlink((dir / "dialogs.txt").c_str());
        const auto started = std::chrono::steady_clock::now();
        const pid_t pid = Start();
        ASSERT_TRUE(WaitFor(
            [&] { return Dialogs().find("Could not reach the server") != std::string::npos; }));
        const auto main_window = MainWindow(pid);
        ASSERT_TRUE(main_window && main_window->viewable);
        // Under load the notice can be seen mapped where the window system
        // first put it, before it is moved over the main window: the last
        // place seen is what the checks below judge.
        const auto centred = [&](const XWindowInfo& window) {
            return std::abs(window.x + window.width / 2 -
                            (main_window->x + main_window->width / 2)) <= 3 &&
                   std::abs(window.y + window.height / 2 -
                            (main_window->y + main_window->height / 2)) <= 3;
        };
        std::optional<XWindowInfo> notice;
        WaitFor([&] {
            for (const XWindowInfo& window : WindowsOf(pid)) {
                if (window.viewable && window.id != main_window->id) {
                    notice = window;
                    return centred(window);
                }
            }
            return false;
        });
        ASSERT_TRUE(notice) << "no notice window";
        ScreenLook look;
        EXPECT_TRUE(WaitFor(
            [&] {
                look = LookAtScreen(notice->x, notice->y, notice->width, notice->height);
                return look.ShowsText();
            },
            5000))
            << "black " << look.black << ", light " << look.light << ", dark " << look.dark;
        EXPECT_LE(notice->height, 190 + 20);
        EXPECT_NEAR(notice->x + notice->width / 2, main_window->x + main_window->width / 2, 3);
        EXPECT_NEAR(notice->y + notice->height / 2, main_window->y + main_window->height / 2, 3);
        // Later, as a user who looks up after a while finds it: the screen
        // over the whole main window holds no patch of never-painted black,
        // and the notice, still above the main window, shows its text. (A
        // repaint may be under way at the moment of looking on a busy
        // machine: the text is given a moment to come back; a box never
        // painted stays black however long one looks.)
        std::this_thread::sleep_until(started + std::chrono::seconds(14));
        const ScreenLook window_look =
            LookAtScreen(main_window->x, main_window->y, main_window->width, main_window->height);
        EXPECT_LT(window_look.black, 0.01) << "black " << window_look.black;
        bool notice_above = false;
        bool main_seen = false;
        for (const XWindowInfo& window : WindowsOf(pid)) {  // the bottom one first
            main_seen = main_seen || window.id == main_window->id;
            if (window.id == notice->id && window.viewable) {
                notice_above = main_seen;
                notice = window;
            }
        }
        EXPECT_TRUE(notice_above) << "the notice went under the main window or away";
        EXPECT_TRUE(WaitFor(
            [&] {
                look = LookAtScreen(notice->x, notice->y, notice->width, notice->height);
                return look.ShowsText();
            },
            3000))
            << "black " << look.black << ", light " << look.light << ", dark " << look.dark;
        EXPECT_TRUE(
            ui::SendToRunningInstance("LumbraKestruneWndClass", {ui::InstanceCommand::Close}));
        EXPECT_EQ(Finish(pid, 15000), 0);
    }
}

// SIGTERM and SIGINT close the main window the way its user would: exit code
// 0, and the single-instance socket is removed.
TEST_F(CorvaneStartTest, TerminationSignalsCloseTheProgramInOrder) {
    struct Case {
        const char* name;
        int signal;
        bool notice_open;  // a modal notice is open when the signal comes
    };
    const std::string socket = ui::InstanceSocketPath("LumbraKestruneWndClass");
    ASSERT_EQ(socket, dir / "run/lumbra-LumbraKestruneWndClass.sock");
    const auto refusing = StartRefusingConfigServer(dir);
    for (const Case& c : {Case{"SIGTERM", SIGTERM, false}, Case{"SIGINT", SIGINT, false},
                          Case{"SIGTERM over a notice", SIGTERM, true}}) {
        SCOPED_TRACE(c.name);
        if (c.notice_open) {
            UseConfigPage(refusing->Url("/api/config/raw/refused"));
            ::unlink((dir / "dialogs.txt").c_str());
        }
        const pid_t pid = Start();
        ASSERT_TRUE(WaitFor([&] { return MainWindow(pid) && MainWindow(pid)->viewable; }));
        ASSERT_TRUE(WaitFor([&] { return fs::exists(socket); }));
        if (c.notice_open) {
            ASSERT_TRUE(WaitFor(
                [&] { return Dialogs().find("Could not reach the server") != std::string::npos; }));
        }

        ASSERT_EQ(::kill(pid, c.signal), 0);  // our own child, not yet reaped

        EXPECT_EQ(Finish(pid, 10000), 0);
        EXPECT_FALSE(fs::exists(socket));
    }
}

}  // namespace
}  // namespace lumbra::test
