// The user's pause with the whole of Parlette: the real program file, the
// real gateway from the runtime bundle. A paused gateway stays stopped
// while Parlette runs and after it starts again (at log-on, in the
// background), and comes back once resumed. The test process runs in
// private PID, /proc and network namespaces (private_namespaces.h), so the
// gateway's fixed port is its own and nothing outside is touched.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "gateway/gateway_pause.h"
#include "gateway/gateway_record.h"
#include "ipc/single_instance.h"
#include "platform/ini_file.h"
#include "platform/process.h"
#include "platform/process_list.h"
#include "private_display.h"
#include "private_namespaces.h"
#include "support/gateway_section.h"
#include "support/namespace_processes.h"
#include "support/session_environment.h"
#include "support/signed_manifest.h"
#include "support/temp_dir.h"
#include "support/test_json.h"
#include "support/x_windows.h"

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const bool kInPrivateNamespaces = EnterPrivateNamespaces();

PrivateDisplay& Display() {
    static PrivateDisplay display;
    return display;
}

constexpr char kChatWindowClass[] = "LumbraChatWndClass";

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// True when `holds` held at every look for the whole time.
bool HoldsFor(const std::function<bool()>& holds, std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        if (!holds()) {
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

class PausedGatewayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kInPrivateNamespaces) {
            GTEST_SKIP() << "private namespaces are not permitted here";
        }
        ASSERT_TRUE(Display().ready()) << "no display of our own";
        program = dir / "program";
        data = dir / "home/.local/share/LumbraKestrune";
        fs::create_directories(program);
        fs::copy_file(DIST_DIR "/Parlette", program + "/Parlette");
        for (const char* file : {"deployment.ini", "Config.ini", "oem.ini"}) {
            fs::copy_file(std::string(DIST_DIR "/") + file, program + "/" + file);
        }
        for (const char* link : {"language", "skin", "wovenweb2.so", "7z.so"}) {
            fs::create_symlink(std::string(DIST_DIR "/") + link, program + "/" + link);
        }
        fs::create_directories(dir / "run");
        ::chmod((dir / "run").c_str(), 0700);
        // Where Parlette's single-instance channel is, for Close.
        runtime_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", dir / "run");
        fs::create_directories(dir / "tmp");
        fs::create_directories(data + "/.kestrune/workspace");
        InstallGateway();
    }

    void TearDown() override {
        if (!kInPrivateNamespaces) {
            return;
        }
        ui::SendToRunningInstance(kChatWindowClass, {ui::InstanceCommand::Close});
        // Everything of this namespace but its display is ours.
        for (const pid_t pid : ProcessesWhere([](const std::string&) { return true; })) {
            if (pid != Display().pid()) {
                ::kill(pid, SIGKILL);
            }
        }
        WaitFor(
            [] {
                while (::waitpid(-1, nullptr, WNOHANG) > 0) {
                }
                return ProcessesWhere([](const std::string&) { return true; }).size() <= 1;
            },
            10s);
    }

    // The runtime bundle as Corvane's installer leaves it, a configuration
    // and the token and key Corvane would have stored. The provider is never
    // asked: no chat is sent.
    void InstallGateway() {
        const std::string command =
            "7z x -y -bso0 -bsp0 -o'" + data + "' '" BUNDLES_DIR "/plugin.7z' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        Json::Value config;
        config["gateway"] = LoopbackGatewaySection(18789);
        config["models"]["providers"]["openai"] = JsonObject(
            {{"api", "openai-completions"},
             {"apiKey", "${OPENAI_API_KEY}"},
             {"baseUrl", "http://127.0.0.1:9/v1"},
             {"models", JsonArray({JsonObject({{"id", "gpt-test"}, {"name", "GPT Test"}})})}});
        config["agents"]["defaults"] =
            JsonObject({{"model", JsonObject({{"primary", "openai/gpt-test"}})},
                        {"workspace", "${KESTRUNE_WORKSPACE}"}});
        WriteFile(data + "/.kestrune/kestrune.json", JsonText(config));
        WriteFile(data + "/cd.dat", "[Model]\ncount=1\n[Model_0]\napiKey=OPENAI_API_KEY\n");
        KeepSignedCatalogManifest(data);
        ASSERT_TRUE(platform::ini::WriteText(data + "/Config.ini", "Setting", "KrToken",
                                             "c0ffee00c0ffee00"));
        ASSERT_TRUE(
            platform::ini::WriteText(data + "/Config.ini", "Setting", "OPENAI_API_KEY", "sk-test"));
    }

    pid_t Start(std::vector<std::string> arguments = {}) {
        std::vector<std::string> env = {
            "HOME=" + (dir / "home"),
            "XDG_DATA_HOME=" + (dir / "home/.local/share"),
            "XDG_CONFIG_HOME=" + (dir / "home/.config"),
            "XDG_CACHE_HOME=" + (dir / "home/.cache"),
            "XDG_RUNTIME_DIR=" + (dir / "run"),
            "TMPDIR=" + (dir / "tmp"),
            "DISPLAY=" + std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""),
            "XAUTHORITY=" + std::string(std::getenv("XAUTHORITY") ? std::getenv("XAUTHORITY") : ""),
            "PATH=/usr/bin:/bin",
        };
        const auto session = SessionVariables();
        env.insert(env.end(), session.begin(), session.end());
        const auto pid = platform::StartProcess(
            program + "/Parlette", arguments,
            platform::ProcessOptions{.working_folder = {}, .environment = env});
        EXPECT_TRUE(pid.has_value());
        return pid.value_or(0);
    }

    // Closes Parlette as the uninstaller would, and waits for its end.
    void Close(pid_t pid) {
        ui::SendToRunningInstance(kChatWindowClass, {ui::InstanceCommand::Close});
        EXPECT_TRUE(platform::WaitProcess(pid, 20000).has_value());
    }

    std::vector<pid_t> Gateways() const {
        std::error_code error;
        const std::string node = fs::canonical(data + "/plugin/node", error).string();
        return ProcessesWhere([&node](const std::string& exe) { return exe == node; });
    }
    std::string Log() const { return ReadFile(data + "/run.dat"); }
    int PausedLines() const {
        const std::string log = Log();
        int count = 0;
        for (auto at = log.find("The assistant is paused;"); at != std::string::npos;
             at = log.find("The assistant is paused;", at + 1)) {
            ++count;
        }
        return count;
    }

    TempDir dir;
    std::string program;
    std::string data;
    std::unique_ptr<ScopedEnv> runtime_;
};

TEST_F(PausedGatewayTest, APausedGatewayStaysStoppedAcrossARestartUntilResumed) {
    const pid_t first = Start();
    // Recorded once it listens: from then on it is the gateway a pause stops
    // from outside the programs (they also stop the bundle's processes).
    ASSERT_TRUE(WaitFor(
        [&] { return Gateways().size() == 1 && config::PinRecordedGateway(data).has_value(); },
        60s))
        << Log();

    // Paused while Parlette watches it: stopped, and not started again
    // (the watcher would otherwise start it within a second or two).
    ASSERT_TRUE(gateway::SetPaused(data, true));
    struct stat flag {};
    ASSERT_EQ(::stat(gateway::PauseFlagFile(data).c_str(), &flag), 0);
    EXPECT_EQ(flag.st_mode & 0777, 0600u);
    ASSERT_TRUE(WaitFor([&] { return Gateways().empty(); }, 10s)) << Log();
    ASSERT_TRUE(WaitFor([&] { return PausedLines() == 1; }, 20s)) << Log();
    EXPECT_TRUE(HoldsFor([&] { return Gateways().empty(); }, 12s)) << Log();

    // Started again as the log-on entry starts it: still nothing.
    Close(first);
    const pid_t second = Start({"/background"});
    ASSERT_TRUE(WaitFor([&] { return PausedLines() == 2; }, 60s)) << Log();
    // Started in the background, its window stays hidden all the while.
    const auto shown = [&] {
        for (const XWindowInfo& window : WindowsOf(second, "Parlette")) {
            if (window.viewable) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(HoldsFor([&] { return Gateways().empty() && !shown(); }, 12s)) << Log();
    EXPECT_TRUE(platform::ProcessRuns(second));
    // The user starts it from the menu: the window running hidden shows.
    const pid_t third = Start();
    EXPECT_EQ(platform::WaitProcess(third, 15000), 0);
    EXPECT_TRUE(WaitFor(shown, 30s));

    // Resumed: the same watcher starts it.
    ASSERT_TRUE(gateway::SetPaused(data, false));
    EXPECT_FALSE(gateway::IsPaused(data));
    EXPECT_TRUE(WaitFor([&] { return Gateways().size() == 1; }, 60s)) << Log();
    Close(second);
}

}  // namespace
}  // namespace lumbra::test
