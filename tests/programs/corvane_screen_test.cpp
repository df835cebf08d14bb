// Corvane's page as the screen shows it under a window manager that keeps
// no picture of a window (openbox, no compositor), on a display of this test
// binary's own: what the main menu and a dialog covered is the page again on
// the screen once they are gone.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "../chat/private_display.h"
#include "ipc/single_instance.h"
#include "platform/ini_file.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "support/loopback_peer.h"
#include "support/page_hook.h"
#include "support/session_environment.h"
#include "support/temp_dir.h"
#include "support/x_screen.h"
#include "support/x_windows.h"

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

PrivateDisplay& Display() {
    static PrivateDisplay display;
    return display;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A picture of the whole display, when pictures are asked for.
void Shot(const std::string& name) {
    const char* folder = std::getenv("LUMBRA_SHOTS");
    if (folder == nullptr || *folder == '\0') {
        return;
    }
    fs::create_directories(folder);
    const auto code = platform::WaitProcess(
        platform::StartProcess(DIST_DIR "/../tools/screengrab", {std::string(folder) + "/" + name})
            .value_or(0),
        15000);
    EXPECT_EQ(code, 0) << name;
}

class CorvaneScreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Display().ready()) << "no display of our own";
        const fs::path program = dir / "program";
        fs::create_directories(program);
        fs::copy_file(DIST_DIR "/Corvane", program / "Corvane");
        for (const char* file : {"deployment.ini", "Config.ini", "oem.ini"}) {
            fs::copy_file(std::string(DIST_DIR "/") + file, program / file);
        }
        for (const char* link : {"language", "skin", "locales", "node.so"}) {
            fs::create_symlink(std::string(DIST_DIR "/") + link, program / link);
        }
        fs::create_directories(dir / "run");
        ::chmod((dir / "run").c_str(), 0700);
        runtime_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", dir / "run");
        // The configuration server answers, so no notice is in the way.
        WriteFile(dir / "creds.json", R"({"aid":"acct","ak":"AK","sk":"SK","bucket":"bundles"})");
        config_server_ = std::make_unique<LoopbackPeer>(
            "server/peers/config_server.js",
            std::vector<std::string>{"--settings", DIST_DIR "/deployment.ini", "--credentials",
                                     dir / "creds.json"});
        ASSERT_TRUE(platform::ini::WriteText(program / "deployment.ini", "Servers", "ConfigPage",
                                             config_server_->Url("/api/config")));
    }

    void TearDown() override {
        ui::SendToRunningInstance("LumbraKestruneWndClass", {ui::InstanceCommand::Close});
        if (pid_ > 0 && !platform::WaitProcess(pid_, 8000)) {
            ::kill(pid_, SIGKILL);  // our own child, not yet reaped
            platform::WaitProcess(pid_, 5000);
        }
    }

    pid_t Start() {
        std::vector<std::string> env = {
            "HOME=" + (dir / "home"),
            "XDG_DATA_HOME=" + (dir / "home/.local/share"),
            "XDG_CONFIG_HOME=" + (dir / "home/.config"),
            "XDG_RUNTIME_DIR=" + (dir / "run"),
            "LUMBRA_PAGE_HOOK=" + Hook(),
            "DISPLAY=" + std::string(std::getenv("DISPLAY")),
            "PATH=/usr/bin:/bin",
        };
        const auto session = lumbra::test::SessionVariables();
        env.insert(env.end(), session.begin(), session.end());
        pid_ = platform::StartProcess(
                   dir / "program/Corvane", {},
                   platform::ProcessOptions{.working_folder = {}, .environment = env})
                   .value_or(0);
        return pid_;
    }

    std::string Hook() const { return dir / "page.sock"; }

    TempDir dir;
    std::unique_ptr<ScopedEnv> runtime_;
    std::unique_ptr<LoopbackPeer> config_server_;
    pid_t pid_ = 0;
};

TEST_F(CorvaneScreenTest, WhatAMenuAndADialogCoveredIsThePageAgainOnTheScreen) {
    const PlainWindowManager manager;
    ASSERT_TRUE(manager.running());
    const pid_t pid = Start();
    ASSERT_GT(pid, 0);
    std::string state;
    ASSERT_TRUE(WaitFor([&] {
        state = AskPage(Hook(), "return document.readyState");
        return state == "ok\ncomplete";
    })) << state;
    std::optional<XWindowInfo> window;
    ASSERT_TRUE(WaitFor([&] {
        const auto windows = WindowsOf(pid, "Corvane");
        if (!windows.empty() && windows.front().viewable) {
            window = windows.front();
        }
        return window.has_value();
    }));

    // The window's pixels once they settle (the page's start-up animation
    // included), then covered and uncovered.
    const ScreenArea area{window->x, window->y, window->width, window->height};
    std::vector<std::uint32_t> before;
    ASSERT_TRUE(WaitFor(
        [&] {
            std::this_thread::sleep_for(200ms);
            const auto now = ScreenPixels(area);
            const bool settled = !now.empty() && DifferentShare(now, before) < 0.002;
            before = now;
            return settled;
        },
        20s));
    struct Cover {
        const char* name;
        const char* request;
    };
    for (const Cover& cover : {Cover{"menu", "#menu"}, Cover{"dialog", "#menu menuAbout"}}) {
        SCOPED_TRACE(cover.name);
        ASSERT_EQ(AskPage(Hook(), cover.request), "ok\n");
        ASSERT_TRUE(
            WaitFor([&] { return DifferentShare(ScreenPixels(area), before) > 0.01; }, 10s));
        Shot(std::string("corvane_") + cover.name + "_open.png");
        PressKey("Escape");
        const double different = WaitUntilScreenShows(area, before, 5000);
        EXPECT_LT(different, 0.01) << "share of the window not painted again";
        Shot(std::string("corvane_") + cover.name + "_closed.png");
    }
}

// The provider cards by keyboard, with real key presses: the arrow keys
// move the choice and its focus ring along, Home and End go to the first
// and last card, and the ring stays drawn on the card that has the focus.
TEST_F(CorvaneScreenTest, TheProviderCardsFollowTheArrowHomeAndEndKeysWithTheirRing) {
    const PlainWindowManager manager;
    ASSERT_TRUE(manager.running());
    ASSERT_GT(Start(), 0);
    std::string answer;
    ASSERT_TRUE(WaitFor([&] {
        answer = AskPage(Hook(), "return document.querySelectorAll('.providers input').length");
        return answer.rfind("ok\n", 0) == 0 && answer != "ok\n0";
    })) << answer;
    const int cards = std::stoi(answer.substr(3));
    ASSERT_GE(cards, 3);
    // Where the keyboard is: the focused card's position and whether a ring
    // is drawn around its body.
    const std::string where =
        "const radios = [...document.querySelectorAll('.providers input')];"
        "const at = radios.indexOf(document.activeElement);"
        "if (at < 0) return 'lost';"
        "const body = document.activeElement.nextElementSibling;"
        "const ring = getComputedStyle(body).outlineStyle !== 'none';"
        "return at + (radios[at].checked ? ' checked' : ' unchecked') + (ring ? ' ring' : ' none')";
    ASSERT_TRUE(WaitFor([&] {
        return AskPage(Hook(), "document.querySelector('.providers input').focus(); return 1") ==
               "ok\n1";
    }));
    struct Step {
        const char* key;
        std::string expected;
    };
    const std::string last = std::to_string(cards - 1);
    const Step steps[] = {
        {"Right", "1 checked ring"}, {"Right", "2 checked ring"}, {"End", last + " checked ring"},
        {"Home", "0 checked ring"},  {"Right", "1 checked ring"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.key);
        PressKey(step.key);
        EXPECT_TRUE(WaitFor(
            [&] {
                answer = AskPage(Hook(), where);
                return answer == "ok\n" + step.expected;
            },
            5s))
            << answer;
    }
}

}  // namespace
}  // namespace lumbra::test
