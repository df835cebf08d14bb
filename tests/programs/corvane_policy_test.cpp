// Corvane with an organisation's settings file, as the real program reads
// it: /etc/LumbraKestrune/policy.ini. Each start runs in a mount namespace
// of its own (`unshare --mount --map-root-user`) whose /etc is the real one
// with the test's folder laid over it (overlayfs), so the machine's /etc is
// never touched and the program has no way in for any other file.
//
// What "owned by root" means inside: the user namespace maps only the
// test's user to root. Run as root, that is root itself, so a file the test
// makes belongs to root there as it does outside, and another user's file
// (made with chown outside) shows as the overflow user; every start first
// looks at the file from inside to make sure each case is what it claims.
// Run by another user, the real root's / and /etc show as the overflow user
// inside, so no file could count as an administrator's: the test is skipped.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "ipc/single_instance.h"
#include "platform/ini_file.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "support/loopback_peer.h"
#include "support/page_hook.h"
#include "support/session_environment.h"
#include "support/temp_dir.h"
#include "support/x_windows.h"

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The script that mounts the test's /etc and runs the rest of its arguments.
constexpr char kOverlay[] =
    "mount -t overlay overlay -o \"lowerdir=/etc,upperdir=$1,workdir=$2\" /etc || exit 97; "
    "shift 2; exec \"$@\"";

class CorvanePolicyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "only root's own files look like root's inside the namespace";
        }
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
        // Where the running program's instance channel is, for Stop.
        runtime_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", dir / "run");
        fs::create_directories(data);
        // The layer over /etc: its top folder stands for /etc itself.
        fs::create_directories(dir / "etc/LumbraKestrune");
        fs::create_directories(dir / "etc-work");
        for (const std::string& folder : {dir / "etc", dir / "etc/LumbraKestrune"}) {
            ::chmod(folder.c_str(), 0755);
        }
        WriteFile(dir / "creds.json", R"({"aid":"acct","ak":"AK","sk":"SK","bucket":"bundles"})");
        config_server_ = std::make_unique<LoopbackPeer>(
            "server/peers/config_server.js",
            std::vector<std::string>{"--settings", DIST_DIR "/deployment.ini", "--credentials",
                                     dir / "creds.json"});
        ASSERT_TRUE(platform::ini::WriteText(program / "deployment.ini", "Servers", "ConfigPage",
                                             config_server_->Url("/api/config")));
    }

    void TearDown() override { Stop(); }

    void Stop() {
        if (pid_ <= 0) {
            return;
        }
        ui::SendToRunningInstance("LumbraKestruneWndClass", {ui::InstanceCommand::Close});
        if (!platform::WaitProcess(pid_, 8000)) {
            ::kill(pid_, SIGKILL);  // our own child
            platform::WaitProcess(pid_, 5000);
        }
        pid_ = 0;
    }

    // The policy file as the case wants it: its text, mode and owner.
    void WritePolicy(const std::string& text, mode_t mode = 0644, uid_t owner = 0) {
        const std::string file = PolicyFile();
        WriteFile(file, text);
        ::chmod(file.c_str(), mode);
        ASSERT_EQ(::chown(file.c_str(), owner, 0), 0);
    }
    std::string PolicyFile() const { return dir / "etc/LumbraKestrune/policy.ini"; }

    std::vector<std::string> Wrapped(std::vector<std::string> command) const {
        std::vector<std::string> argv = {"--mount",   "--map-root-user", "/bin/sh",
                                         "-c",        kOverlay,          "sh",
                                         dir / "etc", dir / "etc-work"};
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }

    // Owner and mode of the policy file as the program will see it.
    std::string LookFromInside() const {
        const std::string out = dir / "look.txt";
        const auto pid = platform::StartProcess(
            "/usr/bin/unshare",
            Wrapped(
                {"/bin/sh", "-c", "stat -c '%u %a' /etc/LumbraKestrune/policy.ini >\"$0\"", out}));
        EXPECT_EQ(platform::WaitProcess(pid.value_or(0), 10000), 0);
        std::string seen = ReadAll(out);
        while (!seen.empty() && seen.back() == '\n') {
            seen.pop_back();
        }
        return seen;
    }

    void Start() {
        std::vector<std::string> env = {
            "HOME=" + (dir / "home"),
            "XDG_DATA_HOME=" + (dir / "home/.local/share"),
            "XDG_CONFIG_HOME=" + (dir / "home/.config"),
            "XDG_RUNTIME_DIR=" + (dir / "run"),
            "LUMBRA_PAGE_HOOK=" + Hook(),
            "DISPLAY=" + std::string(std::getenv("DISPLAY")),
            "PATH=/usr/bin:/bin",
        };
        if (const char* xauthority = std::getenv("XAUTHORITY")) {
            env.push_back(std::string("XAUTHORITY=") + xauthority);
        }
        const auto session = SessionVariables();
        env.insert(env.end(), session.begin(), session.end());
        pid_ = platform::StartProcess(
                   "/usr/bin/unshare", Wrapped({dir / "program/Corvane"}),
                   platform::ProcessOptions{.working_folder = {}, .environment = env})
                   .value_or(0);
        ASSERT_GT(pid_, 0);
        std::string state;
        ASSERT_TRUE(WaitFor([&] {
            state = AskPage(Hook(), "return document.querySelectorAll('.providers input').length");
            return state.rfind("ok\n", 0) == 0 && state != "ok\n0" && state != "ok\n";
        })) << state;
    }

    // The page's provider cards: "<index><c|-><d|->" for each (checked,
    // disabled), then the managed line's text.
    std::string Providers() const {
        return AskPage(Hook(),
                       "const cards = [...document.querySelectorAll('.providers input')]"
                       ".map((i) => i.value + (i.checked ? 'c' : '-') + (i.disabled ? 'd' : '-'));"
                       "const note = document.querySelector('.managed');"
                       "return cards.join(' ') + '|' + (note ? note.textContent : '')");
    }

    std::string Log() const { return ReadAll(data / "run.dat"); }
    std::string Hook() const { return dir / "page.sock"; }

    void Shot(const std::string& name) {
        const auto windows = WindowsOf(pid_, "Corvane");
        ASSERT_FALSE(windows.empty());
        const XWindowInfo& w = windows.front();
        fs::create_directories(SCREENSHOTS_DIR);
        const auto code = platform::WaitProcess(
            platform::StartProcess(
                DIST_DIR "/../tools/screengrab",
                {std::string(SCREENSHOTS_DIR "/") + name, std::to_string(w.x), std::to_string(w.y),
                 std::to_string(w.width), std::to_string(w.height)})
                .value_or(0),
            15000);
        EXPECT_EQ(code, 0) << name;
    }

    TempDir dir;
    const fs::path data = fs::path(dir / "home/.local/share/LumbraKestrune");
    std::unique_ptr<ScopedEnv> runtime_;
    std::unique_ptr<LoopbackPeer> config_server_;
    pid_t pid_ = 0;
};

constexpr char kLockingPolicy[] =
    "; the provider and the update choice\n"
    "[Locked]\nSelectModelSubId=1\nCanUpdate=0\n";

TEST_F(CorvanePolicyTest, ARootFileLocksTheProviderOnThePageWhateverTheUserFileSays) {
    WritePolicy(kLockingPolicy);
    ASSERT_EQ(LookFromInside(), "0 644");
    // The user's own file, written from a shell, names another provider
    // and another update choice.
    fs::create_directories(data);
    ASSERT_EQ(
        platform::WaitProcess(
            platform::StartProcess(
                "/bin/sh", {"-c",
                            "printf '[Setting]\\nSelectModelSubId=2\\n[General]\\nCanUpdate=2\\n' "
                            ">>\"$0\"",
                            data / "Config.ini"})
                .value_or(0),
            5000),
        0);
    Start();
    const std::string providers = Providers();
    EXPECT_NE(providers.find(" 1c- "), std::string::npos) << providers;
    EXPECT_NE(providers.find(" 2-d"), std::string::npos) << providers;
    EXPECT_NE(providers.find("0-d"), std::string::npos) << providers;
    EXPECT_TRUE(providers.ends_with("|Managed by your organisation")) << providers;
    EXPECT_EQ(AskPage(Hook(), "return Fun_GetPolicy()"),
              R"(ok
{"agent":false,"localServer":false,"message":"Managed by your organisation","model":-1,"provider":1})");
    // A request the page would not make starts nothing.
    EXPECT_EQ(AskPage(Hook(), "return Fun_SelectModel(2, 0, '', '', 'key')"), "ok\n0");
    EXPECT_NE(Log().find("Organisation policy read from /etc/LumbraKestrune/policy.ini: 0 preset, "
                         "2 locked"),
              std::string::npos)
        << Log();
    Shot("policy_page_en.png");
    ASSERT_EQ(AskPage(Hook(), "#menu menuSetting"), "ok\n");
    std::this_thread::sleep_for(1500ms);
    Shot("policy_page_settings_en.png");
    Stop();
    // Nothing was written over the user's own choices.
    EXPECT_EQ(platform::ini::ReadText(data / "Config.ini", "Setting", "SelectModelSubId", "", 8),
              "2");
    EXPECT_EQ(platform::ini::ReadText(data / "Config.ini", "General", "CanUpdate", "", 8), "2");
}

TEST_F(CorvanePolicyTest, APresetProviderIsADefaultTheUserCanChange) {
    WritePolicy("[Preset]\nSelectModelSubId=2\nLCID=1025\n");
    Start();
    std::string providers = Providers();
    EXPECT_NE(providers.find(" 2c- "), std::string::npos) << providers;
    EXPECT_EQ(providers.find('d'), std::string::npos) << providers;
    EXPECT_TRUE(providers.ends_with("|")) << providers;
    EXPECT_EQ(AskPage(Hook(), "return document.documentElement.dir"), "ok\nrtl");
    Stop();
    // The user's choice, once there is one, wins over the preset.
    ASSERT_TRUE(platform::ini::WriteText(data / "Config.ini", "Setting", "SelectModelSubId", "1"));
    Start();
    providers = Providers();
    EXPECT_NE(providers.find(" 1c- "), std::string::npos) << providers;
}

// A locked spending cap is in the gateway's file as soon as Corvane has
// started, whatever a hand edit left there; a locked template is one the
// page offers no other for.
TEST_F(CorvanePolicyTest, TheStartWritesALockedCapAndThePageKnowsTheLockedTemplate) {
    WritePolicy("[Locked]\nDailySpendingCap=20\nAgent=writing.zip\n");
    fs::create_directories(data / ".kestrune");
    WriteFile(data / ".kestrune/kestrune.json",
              R"({"gateway":{"port":18789},"usage":{"dailyCap":500,"monthlyCap":90}})");
    Start();
    const std::string file = ReadAll(data / ".kestrune/kestrune.json");
    EXPECT_NE(file.find("\"dailyCap\" : 20"), std::string::npos) << file;
    EXPECT_NE(file.find("\"monthlyCap\" : 90"), std::string::npos) << file;
    EXPECT_NE(file.find("18789"), std::string::npos) << file;
    EXPECT_EQ(AskPage(Hook(), "return JSON.parse(Fun_GetPolicy()).agent"), "ok\ntrue");
    EXPECT_EQ(AskPage(Hook(), "return JSON.parse(Fun_GetPolicy()).localServer"), "ok\nfalse");
}

TEST_F(CorvanePolicyTest, ALockedProviderInArabic) {
    WritePolicy(std::string(kLockingPolicy) + "[Preset]\nLCID=1025\n");
    Start();
    const std::string providers = Providers();
    EXPECT_TRUE(providers.ends_with("|تديره مؤسستك")) << providers;
    Shot("policy_page_ar.png");
    ASSERT_EQ(AskPage(Hook(), "#menu menuSetting"), "ok\n");
    std::this_thread::sleep_for(1500ms);
    Shot("policy_page_settings_ar.png");
}

// A file anyone but root could have written is ignored, with the reason.
TEST_F(CorvanePolicyTest, AFileOthersCouldHaveWrittenIsIgnoredAndTheLogSaysWhy) {
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        const char* seen_inside;
        const char* logged;
    };
    const Case cases[] = {
        {"writable by others", 0646, 0, "0 646",
         "Organisation policy ignored: /etc/LumbraKestrune/policy.ini is writable by other users"},
        {"writable by its group", 0664, 0, "0 664",
         "Organisation policy ignored: /etc/LumbraKestrune/policy.ini is writable by its group"},
        {"another user's", 0644, 1234, "65534 644",
         "Organisation policy ignored: /etc/LumbraKestrune/policy.ini is owned by user 65534, not "
         "by root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(data / "run.dat");
        WritePolicy(kLockingPolicy, c.mode, c.owner);
        ASSERT_EQ(LookFromInside(), c.seen_inside);
        Start();
        const std::string providers = Providers();
        EXPECT_EQ(providers.find('d'), std::string::npos) << providers;
        EXPECT_EQ(AskPage(Hook(), "return JSON.parse(Fun_GetPolicy()).provider"), "ok\n-1");
        Stop();
        EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    }
}

}  // namespace
}  // namespace lumbra::test
