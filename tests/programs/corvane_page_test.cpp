// Whole-process tests of Corvane's page: the real program file with its page
// engine, driven through the page test hook (LUMBRA_PAGE_HOOK) and watched
// on the test display from outside.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/process.h"
#include "platform/unique_fd.h"
#include "support/loopback_peer.h"
#include "support/page_hook.h"
#include "support/session_environment.h"
#include "support/started_programs.h"
#include "support/temp_dir.h"
#include "support/x_windows.h"

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool WaitFor(const std::function<bool()>& done, int max_ms = 20000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(max_ms);
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class CorvanePageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A program folder of its own; the bridge's test page stands in for
        // the product page.
        const fs::path program = dir / "program";
        fs::create_directories(program / "locales");
        fs::create_directories(program / "skin");
        fs::copy_file(DIST_DIR "/Corvane", program / "Corvane");
        for (const char* file : {"deployment.ini", "Config.ini", "oem.ini"}) {
            fs::copy_file(std::string(DIST_DIR "/") + file, program / file);
        }
        fs::create_directory_symlink(DIST_DIR "/language", program / "language");
        for (const auto& entry : fs::directory_iterator(DIST_DIR "/skin")) {
            if (entry.path().extension() == ".skin") {
                fs::create_symlink(entry.path(), program / "skin" / entry.path().filename());
            }
        }
        const fs::path pages = SOURCE_ROOT "/tests/fixtures/wke/bridge";
        fs::copy_file(pages / "index.html", program / "locales/index.html");
        fs::copy_file(pages / "loading.html", program / "skin/loading.html");
        fs::create_symlink(DIST_DIR "/node.so", program / "node.so");
        fs::create_directories(dir / "run");
        ::chmod((dir / "run").c_str(), 0700);
        WriteFile(dir / "creds.json", R"({"aid":"acct","ak":"AK","sk":"SK","bucket":"bundles"})");
        config_server_ = std::make_unique<LoopbackPeer>(
            "server/peers/config_server.js",
            std::vector<std::string>{"--settings", DIST_DIR "/deployment.ini", "--credentials",
                                     dir / "creds.json"});
        std::string settings = ReadFile(program / "deployment.ini");
        const std::string key = "ConfigPage=";
        const auto at = settings.find(key);
        settings.replace(at, settings.find('\n', at) - at,
                         key + config_server_->Url("/api/config"));
        WriteFile(program / "deployment.ini", settings);
    }

    void TearDown() override {
        // Closed as a user would close it; killed only when it does not end.
        for (const pid_t pid : programs_.running()) {
            for (const XWindowInfo& window : WindowsOf(pid)) {
                RequestClose(window.id);
            }
        }
        programs_.ReapAll(8000);
    }

    pid_t Start(std::vector<std::string> extra_env = {}) {
        std::vector<std::string> env =
            ProgramEnvironment(dir.path(), {"LUMBRA_PAGE_HOOK=" + Hook()});
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        return programs_.Start(dir / "program/Corvane", {},
                               platform::ProcessOptions{.working_folder = {}, .environment = env});
    }

    std::optional<int> Finish(pid_t pid, int timeout_ms) {
        return programs_.Finish(pid, timeout_ms);
    }

    std::string Hook() { return dir / "page.sock"; }

    // Waits until the page has loaded and its hook answers.
    bool PageReady() {
        return WaitFor([&] {
            return AskPage(Hook(), "return String(window.loaded === true)", 2000) == "ok\ntrue";
        });
    }

    std::optional<XWindowInfo> MainWindow(pid_t pid) {
        const auto windows = WindowsOf(pid, "Corvane");
        return windows.empty() ? std::nullopt : std::optional(windows.front());
    }

    std::string Dialogs() { return ReadFile(dir / "dialogs.txt"); }

    TempDir dir;
    StartedPrograms programs_;
    std::unique_ptr<LoopbackPeer> config_server_;
};

TEST_F(CorvanePageTest, HookRunsScriptInTheProductPage) {
    const pid_t pid = Start();
    ASSERT_TRUE(PageReady());
    EXPECT_EQ(AskPage(Hook(), "return document.title"), "ok\nBridge");
    EXPECT_EQ(AskPage(Hook(), "return new URLSearchParams(location.search).get('lc')"),
              "ok\nen_GB");
    EXPECT_EQ(AskPage(Hook(), "return [typeof Fun_SelectModel, 2]"), "ok\n[\"function\",2]");
    const std::string failed = AskPage(Hook(), "throw new Error('on purpose')");
    EXPECT_TRUE(failed.starts_with("error\n")) << failed;
    EXPECT_NE(failed.find("on purpose"), std::string::npos);
    // The hook is the owner's alone.
    struct stat info {};
    ASSERT_EQ(::stat(Hook().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);
    EXPECT_TRUE(MainWindow(pid).has_value());
}

TEST_F(CorvanePageTest, WebPagesOpenInTheDesktopsDefaultHandler) {
    // A handler of our own for web addresses, registered in the test's
    // private XDG folders, that notes each address it is given.
    const fs::path applications = dir / "home/.local/share/applications";
    fs::create_directories(applications);
    fs::create_directories(dir / "home/.config");
    const std::string opened = dir / "opened.txt";
    WriteFile(dir / "record.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n");
    ::chmod((dir / "record.sh").c_str(), 0755);
    WriteFile(applications / "lumbra-recorder.desktop",
              "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (dir / "record.sh") +
                  " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
    WriteFile(dir / "home/.config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=lumbra-recorder.desktop\n"
              "x-scheme-handler/https=lumbra-recorder.desktop\n");

    Start();
    ASSERT_TRUE(PageReady());
    const std::string site = "http://127.0.0.1:18904";  // the shipped product site
    struct Case {
        const char* command;
        const char* content;
        std::string address;
    };
    const Case cases[] = {
        {"J2N_OpenTutorial", "-1", site + "/tutorials?lc=en_GB&p=-1"},
        {"J2N_OpenTutorial", "3", site + "/tutorials?lc=en_GB&p=3"},
        {"J2N_OpenTos", "", site + "/tos.html"},
        {"J2N_OpenKefu", "", site + "/chat"},
    };
    std::string expected;
    for (const Case& c : cases) {
        EXPECT_EQ(AskPage(Hook(), std::string("return wkeSendToNative('") + c.command + "', '" +
                                      c.content + "')"),
                  "ok\n");
        expected += c.address + "\n";
        EXPECT_TRUE(WaitFor([&] { return ReadFile(opened) == expected; }, 10000))
            << ReadFile(opened);
    }
}

TEST_F(CorvanePageTest, MissingEngineShowsInitNodeDllFailedAndEnds) {
    fs::remove(dir / "program/node.so");
    const pid_t pid = Start();
    ASSERT_TRUE(WaitFor([&] {
        return Dialogs().find("The page engine could not be loaded") != std::string::npos;
    })) << Dialogs();
    // Answer the message as a user would; the program then ends.
    std::optional<XWindowInfo> box;
    ASSERT_TRUE(WaitFor([&] {
        for (const XWindowInfo& window : WindowsOf(pid)) {
            if (window.viewable && window.title != "Corvane") {
                box = window;
                return true;
            }
        }
        return false;
    }));
    RequestClose(box->id);
    EXPECT_EQ(Finish(pid, 15000), 0);
    EXPECT_FALSE(fs::exists(Hook()));
}

TEST_F(CorvanePageTest, ClosingWhileASelectionIsAppliedEndsAfterTheBoundedWait) {
    // The selection takes a minute and does not listen to its stop flag.
    const pid_t pid = Start({"LUMBRA_TEST_SELECTION_STANDIN_MS=60000"});
    ASSERT_TRUE(PageReady());
    EXPECT_EQ(AskPage(Hook(), "return String(Fun_SelectModel(0, 0, '', '', 'key'))"), "ok\n1");
    ASSERT_TRUE(MainWindow(pid).has_value());
    const auto closed = Clock::now();
    RequestClose(MainWindow(pid)->id);
    EXPECT_EQ(Finish(pid, 20000), 0);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed).count();
    EXPECT_LT(took, 5000 + 3000) << "the program waits at most 5 s for the worker";
    EXPECT_GE(took, 4500) << "the worker gets its 5 s";
}

// A headless Wayland compositor (Debian's weston) whose socket lies in the
// program's own runtime folder; it renders with the processor, so its
// screenshooter sees what the programs draw.
class HeadlessWeston {
  public:
    explicit HeadlessWeston(const fs::path& runtime) : runtime_(runtime) {
        pid_ = platform::StartProcess(
            "/usr/bin/weston",
            {"--backend=headless-backend.so", "--use-pixman", "--socket=" + std::string(kSocket),
             "--width=1280", "--height=800", "--debug", "--idle-time=0",
             "--log=" + (runtime / "weston.log").string()},
            platform::ProcessOptions{
                .working_folder = runtime.string(),
                .environment = std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime.string(),
                                                        "PATH=/usr/bin:/bin"}});
    }
    ~HeadlessWeston() {
        if (pid_) {
            ::kill(*pid_, SIGTERM);  // our own child
            if (!platform::WaitProcess(*pid_, 5000)) {
                ::kill(*pid_, SIGKILL);
                platform::WaitProcess(*pid_, 5000);
            }
        }
    }
    bool Ready() const {
        return pid_ && WaitFor([&] { return fs::exists(runtime_ / kSocket); }, 10000);
    }
    // The whole output as a PNG file in the runtime folder; empty on failure.
    fs::path Screenshot() const {
        for (const auto& entry : fs::directory_iterator(runtime_)) {
            if (entry.path().extension() == ".png") {
                fs::remove(entry.path());
            }
        }
        const auto shooter = platform::StartProcess(
            "/usr/bin/weston-screenshooter", {},
            platform::ProcessOptions{.working_folder = runtime_.string(),
                                     .environment = std::vector<std::string>{
                                         "XDG_RUNTIME_DIR=" + runtime_.string(),
                                         "WAYLAND_DISPLAY=" + std::string(kSocket)}});
        if (!shooter || platform::WaitProcess(*shooter, 10000) != 0) {
            return {};
        }
        for (const auto& entry : fs::directory_iterator(runtime_)) {
            if (entry.path().extension() == ".png") {
                return entry.path();
            }
        }
        return {};
    }
    static constexpr char kSocket[] = "lumbra-wayland-0";

  private:
    fs::path runtime_;
    std::optional<pid_t> pid_;
};

// Pixels of the screenshot in the colour (r, g, b), read with the PNG
// reader the programs' toolkit ships.
int PixelsOfColour(const fs::path& png, int r, int g, int b) {
    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), &error);
    if (image == nullptr) {
        g_clear_error(&error);
        return -1;
    }
    const int width = gdk_pixbuf_get_width(image);
    const int height = gdk_pixbuf_get_height(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    const int channels = gdk_pixbuf_get_n_channels(image);
    const guchar* pixels = gdk_pixbuf_get_pixels(image);
    int count = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            if (p[0] == r && p[1] == g && p[2] == b) {
                ++count;
            }
        }
    }
    g_object_unref(image);
    return count;
}

// Under a Wayland session (GTK's Wayland back end, no X server asked): the
// window and its page are drawn, not left blank, and the page is driven
// through the hook as under X.
TEST_F(CorvanePageTest, UnderWaylandThePageIsDrawnAndDrivenThroughTheHook) {
    if (!fs::exists("/usr/bin/weston") || !fs::exists("/usr/bin/weston-screenshooter")) {
        GTEST_SKIP() << "weston is not installed";
    }
    const HeadlessWeston weston(dir / "run");
    ASSERT_TRUE(weston.Ready());
    const pid_t pid =
        Start({"GDK_BACKEND=wayland", "WAYLAND_DISPLAY=" + std::string(HeadlessWeston::kSocket)});
    ASSERT_TRUE(PageReady());
    EXPECT_EQ(AskPage(Hook(), "return document.title"), "ok\nBridge");
    EXPECT_EQ(AskPage(Hook(), "return [typeof Fun_SelectModel, 2]"), "ok\n[\"function\",2]");
    // A colour nothing else on the screen has fills the page; the compositor
    // must then show a large area of it.
    ASSERT_EQ(
        AskPage(Hook(),
                "document.documentElement.style.background = 'rgb(201, 17, 133)';"
                "document.body.style.background = 'rgb(201, 17, 133)';"
                "document.body.innerHTML = '';"
                "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
                "return 'painted'"),
        "ok\npainted");
    int painted = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            const fs::path shot = weston.Screenshot();
            painted = shot.empty() ? -1 : PixelsOfColour(shot, 201, 17, 133);
            return painted > 100 * 100;
        },
        15000))
        << "pixels of the page's colour: " << painted;
    // Closed from the page, as its own close button does.
    EXPECT_EQ(AskPage(Hook(), "wkeSendToNative('J2N_CloseWindow', ''); return 'closing'"),
              "ok\nclosing");
    EXPECT_EQ(Finish(pid, 15000), 0);
}

}  // namespace
}  // namespace lumbra::test
