// The chat window at rest: Parlette's CPU use over a minute while it shows
// the gateway's web chat and the gateway answers its checks, against the
// smallest GTK + WebKitGTK program showing the same page for the same time,
// in one run. Prints the share of one core used by Parlette's own process
// (its window and its gateway watcher), by Parlette with its browser
// processes, and by the peer with its browser processes; Parlette's first
// with its window focused (the page's message box has the focus and its
// caret blinks; every blink is drawn again, and under a virtual display
// without graphics hardware the drawing is what costs), then once another
// window has taken the focus, as when the user turns to another program;
// and after the peer, Parlette once more, focused, on a desktop that turned
// the cursor's blinking off. Last, how soon the chat is back after the
// gateway is killed (SIGKILL, ten times: from the signal until the page is
// loaded again from the gateway Parlette started in its place). The figures
// also go into the table of ./dev bench. Passes or fails nothing.
//
// Memory at rest: while Parlette sits focused with one conversation open,
// the PSS of its whole process tree (its window, WebKit's web and network
// processes) and of the gateway is sampled every 2 s; the figures are the
// median of the samples of the minute's last 10 s. The peers are the bare
// window with its browser processes, showing the same page, and the
// smallest Node.js HTTP server (bench/bare_node_server.cjs) run by a copy of
// the bundle's node binary, both sampled the same way in the same run. (A
// copy, so that the two Node.js processes share no pages of the binary,
// which would lower both figures.) Last, a longer run with a turn of the
// conversation every 10 s and a sample every 5 s gives the slope of the
// memory over time, least squares, in MiB per hour.
//
//   bench_chat_idle [seconds]   (default 60)
//   BENCH_LONG_MINUTES=N        the longer run's length (default 3; 0: none)
//
// Needs a display (./dev bench runs it under xvfb-run when there is none).
// It runs in private PID and network namespaces of its own when the system
// permits them, so the gateway's fixed port is its own; the gateway comes
// from the runtime bundle of the build, Parlette from a copy of the program
// folder with a private home.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "chat/private_namespaces.h"
#include "gateway/gateway_session.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "process_memory.h"
#include "support/x_windows.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const bool kPrivateNamespaces = lumbra::test::EnterPrivateNamespaces();

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string Ask(const std::string& socket_path, const std::string& request) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    lumbra::platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return {};
    }
    ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(fd.get(), SHUT_WR);
    std::string answer;
    char buffer[1024];
    for (ssize_t n; (n = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
}

struct ProcessInfo {
    pid_t parent = 0;
    std::string name;
    double cpu_seconds = 0;  // user + system
};

std::map<pid_t, ProcessInfo> Snapshot() {
    static const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::map<pid_t, ProcessInfo> processes;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = ReadText(entry.path() / "stat");
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 2));
        std::vector<std::string> values;
        for (std::string value; fields >> value;) {
            values.push_back(value);
        }
        if (values.size() < 13) {
            continue;
        }
        ProcessInfo info;
        info.name = stat.substr(open + 1, close - open - 1);
        info.parent = std::stoi(values[1]);
        info.cpu_seconds = (std::stod(values[11]) + std::stod(values[12])) / ticks;
        processes[std::stoi(name)] = info;
    }
    return processes;
}

// The process and its descendants whose names pass `keep`.
double CpuSeconds(pid_t root, bool with_browser) {
    const auto processes = Snapshot();
    double total = 0;
    for (const auto& [pid, info] : processes) {
        bool below = pid == root;
        for (pid_t up = info.parent; !below && up > 1;) {
            below = up == root;
            const auto found = processes.find(up);
            up = found == processes.end() ? 0 : found->second.parent;
        }
        const bool browser = info.name.find("WebKit") != std::string::npos;
        if (below && (pid == root || (with_browser && browser))) {
            total += info.cpu_seconds;
        }
    }
    return total;
}

struct Share {
    double own = 0;
    double with_browser = 0;
};

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds bound,
             std::chrono::milliseconds step = 100ms);

using lumbra::bench::MemoryParts;
using lumbra::bench::TreeMemory;

constexpr auto kMemoryStep = 2s;
// The model the fake provider answers as; its answer repeats the question.
constexpr char kFakeModel[] = "fake-small";
// Its port, and the bare Node.js server's one above it, in the benchmark's
// own network namespace.
constexpr int kFakeProviderPort = 18791;
// The samples that make a figure: those of the minute's last 10 s.
constexpr int kMemoryTail = 5;

// The median, part by part, of the last samples.
MemoryParts AtRest(const std::vector<MemoryParts>& samples) {
    const std::size_t from = samples.size() > kMemoryTail ? samples.size() - kMemoryTail : 0;
    const auto median = [&](double MemoryParts::*part) {
        std::vector<double> values;
        for (std::size_t i = from; i < samples.size(); ++i) {
            values.push_back(samples[i].*part);
        }
        return values.empty() ? 0.0 : lumbra::bench::Median(values);
    };
    return {median(&MemoryParts::own), median(&MemoryParts::web), median(&MemoryParts::network),
            median(&MemoryParts::node), median(&MemoryParts::other)};
}

// The processor share of `pid` over `seconds`; meanwhile, when `memory` is
// given, the memory of the trees under `roots` every 2 s.
Share Measure(pid_t pid, int seconds, const std::vector<pid_t>& roots = {},
              std::vector<MemoryParts>* memory = nullptr) {
    const double own = CpuSeconds(pid, false);
    const double all = CpuSeconds(pid, true);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The sampling itself costs processor time; it is taken between the
    // readings only when memory is asked for.
    while (memory != nullptr && std::chrono::steady_clock::now() + kMemoryStep <= end) {
        std::this_thread::sleep_for(kMemoryStep);
        memory->push_back(TreeMemory(roots));
    }
    std::this_thread::sleep_until(end);
    return {(CpuSeconds(pid, false) - own) / seconds * 100.0,
            (CpuSeconds(pid, true) - all) / seconds * 100.0};
}

// The recorded gateway's process id, or 0.
pid_t RecordedGateway(const fs::path& data) {
    const std::string record = ReadText(data / ".kestrune/gateway.record");
    const auto at = record.find("pid=");
    return at == std::string::npos ? 0 : std::atoi(record.c_str() + at + 4);
}

// One turn of the conversation through the page, as the user sends it;
// true once the fake provider's answer is shown.
bool Turn(const std::string& hook, int number) {
    const std::string question = "Turn " + std::to_string(number) + ": how is the weather?";
    // No declarations: the page's own script already has an `input`.
    const std::string sent =
        Ask(hook, "eval\ndocument.getElementById('input').value = '" + question +
                      "';"
                      "document.getElementById('form').requestSubmit(); true");
    if (sent != "ok\ntrue") {
        std::fprintf(stderr, "the page did not take the turn: %s\n", sent.c_str());
        return false;
    }
    const std::string shown = "eval\ndocument.getElementById('log').textContent.includes('[" +
                              std::string(kFakeModel) + "] " + question + "')";
    return WaitFor([&] { return Ask(hook, shown) == "ok\ntrue"; }, 30s);
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// A small window of the benchmark's own, away from the chat window, that
// takes the keyboard focus as another program's window does when the user
// turns to it.
class OtherWindow {
  public:
    OtherWindow() : display_(XOpenDisplay(nullptr)) {
        if (!display_) {
            return;
        }
        Display* display = display_.get();
        const int screen = DefaultScreen(display);
        window_ = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 200, 100, 0,
                                      BlackPixel(display, screen), WhitePixel(display, screen));
        XSelectInput(display, window_, StructureNotifyMask);
        XMapRaised(display, window_);
        // Only a window that is shown can take the focus.
        for (int i = 0; i < 50 && !mapped_; ++i) {
            while (!mapped_ && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                mapped_ = event.type == MapNotify;
            }
            if (!mapped_) {
                std::this_thread::sleep_for(100ms);
            }
        }
        XSetInputFocus(display, window_, RevertToParent, CurrentTime);
        XSync(display, False);
    }
    ~OtherWindow() {
        if (display_) {
            XDestroyWindow(display_.get(), window_);
            XSync(display_.get(), False);
        }
    }
    OtherWindow(const OtherWindow&) = delete;
    OtherWindow& operator=(const OtherWindow&) = delete;

    // Whether it has the keyboard focus.
    bool focused() const {
        if (!display_) {
            return false;
        }
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_.get(), &focus, &revert);
        return focus == window_;
    }

  private:
    std::unique_ptr<Display, DisplayCloser> display_;
    Window window_ = 0;
    bool mapped_ = false;
};

// Clicks into the page's focused element (the message box) as the user does
// before typing, which gives the browser the keyboard focus. The browser
// fills the window's width and ends at its bottom edge.
bool ClickFocusedElement(pid_t pid, const std::string& hook) {
    const std::string answer =
        Ask(hook,
            "eval\nconst r = document.activeElement.getBoundingClientRect();"
            "[r.left + r.width / 2, r.top + r.height / 2, innerWidth, innerHeight]");
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    if (std::sscanf(answer.c_str(), "ok\n[%lf,%lf,%lf,%lf]", &x, &y, &width, &height) != 4) {
        return false;
    }
    const auto windows = lumbra::test::WindowsOf(pid);
    const auto shown = std::find_if(windows.begin(), windows.end(),
                                    [](const auto& window) { return window.viewable; });
    const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (shown == windows.end() || !display) {
        return false;
    }
    const int screen_x = shown->x + shown->width - static_cast<int>(width) + static_cast<int>(x);
    const int screen_y = shown->y + shown->height - static_cast<int>(height) + static_cast<int>(y);
    XTestFakeMotionEvent(display.get(), -1, screen_x, screen_y, CurrentTime);
    XTestFakeButtonEvent(display.get(), 1, True, CurrentTime);
    XTestFakeButtonEvent(display.get(), 1, False, CurrentTime);
    XSync(display.get(), False);
    return true;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds bound,
             std::chrono::milliseconds step) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

// The number after `"name":` in the hook's state, or -1.
int StateNumber(const std::string& state, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const auto at = state.find(key);
    return at == std::string::npos ? -1 : std::atoi(state.c_str() + at + key.size());
}

// Milliseconds from a SIGKILL of the recorded gateway until the chat page is
// loaded again from its successor, for each of `rounds` kills.
std::vector<double> ReturnsAfterKill(const fs::path& data, const std::string& hook, int rounds) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        std::this_thread::sleep_for(2s);  // settled, as a user would be
        const std::string record = ReadText(data / ".kestrune/gateway.record");
        const auto pid_at = record.find("pid=");
        const pid_t gateway =
            pid_at == std::string::npos ? 0 : std::atoi(record.c_str() + pid_at + 4);
        const int returns = StateNumber(Ask(hook, "state"), "returns");
        if (gateway <= 0 || returns < 0 ||
            Ask(hook, "eval\nwindow.beforeKill = true") != "ok\ntrue") {
            std::fprintf(stderr, "no recorded gateway or no chat to measure a return with\n");
            break;
        }
        const auto killed = std::chrono::steady_clock::now();
        ::kill(gateway, SIGKILL);
        const bool back = WaitFor(
            [&] {
                return StateNumber(Ask(hook, "state"), "returns") > returns &&
                       Ask(hook,
                           "eval\nwindow.beforeKill === undefined && "
                           "document.readyState === 'complete' && "
                           "document.getElementById('input') !== null") == "ok\ntrue";
            },
            30s, 5ms);
        if (!back) {
            std::fprintf(stderr, "the chat did not come back within 30 s\n");
            break;
        }
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - killed)
                .count());
    }
    return times;
}

// The figures of memory at rest: ours against the peers, in total and part
// by part.
void ReportMemory(const MemoryParts& ours, const MemoryParts& peer, int seconds) {
    const double peers = peer.total();
    std::printf("memory at rest after %d s, PSS, median of the last 10 s, MiB:\n", seconds);
    std::printf("  part                 ours    peer\n");
    std::printf("  window process     %6.1f  %6.1f  (bare WebKitGTK window)\n", ours.own, peer.own);
    std::printf("  web process        %6.1f  %6.1f  (its web process)\n", ours.web, peer.web);
    std::printf("  network process    %6.1f  %6.1f  (its network process)\n", ours.network,
                peer.network);
    std::printf("  gateway / server   %6.1f  %6.1f  (bare Node.js HTTP server)\n", ours.node,
                peer.node);
    std::printf("  total              %6.1f  %6.1f\n", ours.total(), peers);
    using lumbra::bench::RecordFigure;
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    RecordFigure("memory at rest, PSS: Parlette, browser processes and gateway", ours.total(),
                 "MiB");
    RecordFigure("memory at rest, PSS: bare WebKitGTK window + bare Node.js server", peers, "MiB");
    RecordFigure("memory at rest: ours / (bare WebKitGTK window + bare Node.js server)",
                 ratio(ours.total(), peers), "x", "<= 0.7");
    RecordFigure("memory at rest, PSS: Parlette's window process", ours.own, "MiB");
    RecordFigure("memory at rest: Parlette's window / bare window's process",
                 ratio(ours.own, peer.own), "x");
    RecordFigure("memory at rest, PSS: Parlette's web process", ours.web, "MiB");
    RecordFigure("memory at rest: web process / bare window's web process",
                 ratio(ours.web, peer.web), "x");
    RecordFigure("memory at rest, PSS: Parlette's network process", ours.network, "MiB");
    RecordFigure("memory at rest: network process / bare window's network process",
                 ratio(ours.network, peer.network), "x");
    RecordFigure("memory at rest, PSS: gateway", ours.node, "MiB");
    RecordFigure("memory at rest, PSS: bare Node.js HTTP server", peer.node, "MiB");
    RecordFigure("memory at rest: gateway / bare Node.js HTTP server", ratio(ours.node, peer.node),
                 "x", "<= 1.15");
}

struct LongRun {
    double minutes = 0;
    int turns = 0;
    double total = 0;  // slopes, MiB per hour
    double web = 0;
    double gateway = 0;
    // The same over the run's second half, once the caches and the
    // compiled code of the first turns have settled.
    double total_late = 0;
    double web_late = 0;
    double gateway_late = 0;
    MemoryParts first;
    MemoryParts last;
};

// A turn of the conversation every 10 s and a memory sample every 5 s, for
// BENCH_LONG_MINUTES minutes (default 3): the slopes of the memory of the
// trees under `roots`.
LongRun MeasureLongRun(const std::string& hook, const std::vector<pid_t>& roots) {
    const char* asked = std::getenv("BENCH_LONG_MINUTES");
    LongRun run;
    run.minutes = asked != nullptr ? std::atof(asked) : 3.0;
    if (run.minutes <= 0) {
        return run;
    }
    std::vector<double> hours;
    std::vector<double> total;
    std::vector<double> web;
    std::vector<double> gateway;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double, std::ratio<60>>(run.minutes);
    for (int step = 0; std::chrono::steady_clock::now() < end; ++step) {
        if (step % 2 == 0 && Turn(hook, run.turns + 1)) {
            ++run.turns;
        }
        std::this_thread::sleep_until(start + step * 5s + 5s);
        const MemoryParts sample = TreeMemory(roots);
        if (hours.empty()) {
            run.first = sample;
        }
        run.last = sample;
        hours.push_back(std::chrono::duration<double, std::ratio<3600>>(
                            std::chrono::steady_clock::now() - start)
                            .count());
        total.push_back(sample.total());
        web.push_back(sample.web);
        gateway.push_back(sample.node);
    }
    run.total = lumbra::bench::LeastSquaresSlope(hours, total);
    run.web = lumbra::bench::LeastSquaresSlope(hours, web);
    run.gateway = lumbra::bench::LeastSquaresSlope(hours, gateway);
    const auto late = [&](const std::vector<double>& values) {
        const auto half = static_cast<std::ptrdiff_t>(values.size() / 2);
        return lumbra::bench::LeastSquaresSlope(
            std::vector<double>(hours.begin() + half, hours.end()),
            std::vector<double>(values.begin() + half, values.end()));
    };
    run.total_late = late(total);
    run.web_late = late(web);
    run.gateway_late = late(gateway);
    return run;
}

void ReportLongRun(const LongRun& run) {
    if (run.minutes <= 0) {
        return;
    }
    std::printf(
        "memory over %.1f min with a turn every 10 s (%d turns), PSS from %.1f to %.1f MiB;\n"
        "  slope, least squares: total %.1f MiB/h, web process %.1f MiB/h, gateway %.1f MiB/h\n"
        "  over the second half: total %.1f MiB/h, web process %.1f MiB/h, gateway %.1f MiB/h\n",
        run.minutes, run.turns, run.first.total(), run.last.total(), run.total, run.web,
        run.gateway, run.total_late, run.web_late, run.gateway_late);
    using lumbra::bench::RecordFigure;
    RecordFigure("memory growth with a turn every 10 s, total", run.total, "MiB/h", "<= 0");
    RecordFigure("memory growth with a turn every 10 s, web process", run.web, "MiB/h");
    RecordFigure("memory growth with a turn every 10 s, gateway", run.gateway, "MiB/h");
    RecordFigure("memory growth, second half of the run, total", run.total_late, "MiB/h", "<= 0");
    RecordFigure("memory growth, second half of the run, web process", run.web_late, "MiB/h");
    RecordFigure("memory growth, second half of the run, gateway", run.gateway_late, "MiB/h");
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    if (!kPrivateNamespaces) {
        std::printf("note: no private namespaces; the gateway's port must be free here\n");
    }
    const fs::path root = lumbra::bench::MakeBenchFolder();
    const fs::path program = root / "program";
    const fs::path home = root / "home";
    const fs::path data = home / ".local/share/LumbraKestrune";
    fs::create_directories(program);
    fs::copy_file(DIST_DIR "/Parlette", program / "Parlette");
    for (const char* file : {"deployment.ini", "Config.ini", "oem.ini"}) {
        fs::copy_file(fs::path(DIST_DIR) / file, program / file);
    }
    for (const char* link : {"language", "skin", "wovenweb2.so", "7z.so"}) {
        fs::create_symlink(fs::path(DIST_DIR) / link, program / link);
    }
    fs::create_directories(data);
    fs::create_directories(root / "run");
    ::chmod((root / "run").c_str(), 0700);
    const std::string unpack =
        "7z x -y -bso0 -bsp0 -o'" + data.string() + "' '" BUNDLES_DIR "/plugin.7z' >/dev/null";
    if (std::system(unpack.c_str()) != 0) {
        std::fprintf(stderr, "the runtime bundle could not be unpacked\n");
        return 1;
    }
    // A provider on loopback that answers at once, so the chat can have a
    // conversation.
    // Each Node.js program runs from a copy of its own: processes that run
    // one file share its pages, which would lower each one's figure.
    const fs::path node = data / "plugin/node";
    const fs::path provider_node = root / "provider-node/node";
    fs::create_directories(provider_node.parent_path());
    fs::copy_file(node, provider_node);
    const auto provider = lumbra::platform::StartProcess(
        provider_node.string(), {SOURCE_ROOT "/tests/fixtures/peers/fake_provider.js", "--port",
                                 std::to_string(kFakeProviderPort), "--lifetime", "7200",
                                 // its input is empty: it would take that for the end of its run
                                 "--watch-stdin", "0"});
    const std::string token = "0123456789abcdef";
    WriteText(data / "Config.ini", "[Setting]\nKrToken=" + token + "\n");
    WriteText(data / ".kestrune/kestrune.json", R"({
  "gateway": {"port": 18789, "bind": "loopback", "mode": "local",
              "auth": {"mode": "token", "token": "${KESTRUNE_WEBUI_TOKEN}"}},
  "models": {"providers": {"openai": {"api": "openai-completions", "apiKey": "none",
              "baseUrl": "http://127.0.0.1:)" + std::to_string(kFakeProviderPort) +
                                                    R"(/v1",
              "models": [{"id": "fake-small", "name": "Fake Small"}]}}},
  "agents": {"defaults": {"model": {"primary": "openai/fake-small"}, "workspace": "${KESTRUNE_WORKSPACE}"}}
})");
    const std::string hook = (root / "hook.sock").string();
    std::vector<std::string> env = {
        "HOME=" + home.string(),
        "XDG_DATA_HOME=" + (home / ".local/share").string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "XDG_CACHE_HOME=" + (home / ".cache").string(),
        "XDG_RUNTIME_DIR=" + (root / "run").string(),
        "LUMBRA_CHAT_HOOK=" + hook,
        "DISPLAY=" + std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""),
        "XAUTHORITY=" + std::string(std::getenv("XAUTHORITY") ? std::getenv("XAUTHORITY") : ""),
        "PATH=/usr/bin:/bin",
    };
    std::error_code ignored;
    // Parlette until it shows the gateway's chat and the page has settled.
    const auto start_parlette = [&](bool first_turn) -> std::optional<pid_t> {
        const auto parlette = lumbra::platform::StartProcess(
            (program / "Parlette").string(), {},
            lumbra::platform::ProcessOptions{.working_folder = {}, .environment = env});
        const bool shown =
            parlette &&
            WaitFor([&] { return Ask(hook, "state").find("\"page\":1") != std::string::npos; },
                    90s);
        if (!shown) {
            std::fprintf(stderr, "Parlette did not show the gateway's chat\n");
            if (parlette) {
                ::kill(*parlette, SIGKILL);
                lumbra::platform::WaitProcess(*parlette, 10000);
            }
            return std::nullopt;
        }
        // The user clicks into the message box to write.
        std::this_thread::sleep_for(2s);
        ClickFocusedElement(*parlette, hook);
        const bool page_focused =
            WaitFor([&] { return Ask(hook, "eval\ndocument.hasFocus()") == "ok\ntrue"; }, 5s);
        if (!page_focused) {
            std::printf("note: the chat page did not get the keyboard focus\n");
        }
        // At rest with a conversation open, as after a question answered.
        if (first_turn && !Turn(hook, 0)) {
            std::printf("note: the conversation's first turn got no answer\n");
        }
        std::this_thread::sleep_for(5s);
        return parlette;
    };
    const auto stop = [](pid_t pid) {
        ::kill(pid, SIGTERM);
        lumbra::platform::WaitProcess(pid, 10000);
    };

    const auto parlette = start_parlette(true);
    if (!parlette) {
        fs::remove_all(root, ignored);
        return 1;
    }
    const pid_t gateway = RecordedGateway(data);
    std::vector<MemoryParts> ours_samples;
    const Share focused = Measure(*parlette, seconds, {*parlette, gateway}, &ours_samples);
    Share unfocused;
    bool other_focused = false;
    {
        const OtherWindow other;
        std::this_thread::sleep_for(2s);
        other_focused = other.focused();
        unfocused = Measure(*parlette, seconds);
    }
    stop(*parlette);

    // The bare window opens the same page the way Parlette does: with a
    // one-time code the token buys.
    const std::string page = lumbra::config::OneTimeChatAddress("http://127.0.0.1:18789", token)
                                 .value_or("http://127.0.0.1:18789/");
    const fs::path bare_node = root / "bare-node/node";
    fs::create_directories(bare_node.parent_path());
    fs::copy_file(node, bare_node);
    const auto bare = lumbra::platform::StartProcess(
        bare_node.string(),
        {SOURCE_ROOT "/bench/bare_node_server.cjs", std::to_string(kFakeProviderPort + 1)});
    const auto peer = lumbra::platform::StartProcess(
        BENCH_PEER, {page},
        lumbra::platform::ProcessOptions{.working_folder = {}, .environment = env});
    std::this_thread::sleep_for(10s);  // loaded and settled
    std::vector<MemoryParts> peer_samples;
    const Share alone =
        peer ? Measure(*peer, seconds, {*peer, bare.value_or(0)}, &peer_samples) : Share{};
    if (peer) {
        stop(*peer);
    }
    if (bare) {
        stop(*bare);
    }

    // Parlette again, on a desktop that turned the cursor's blinking off.
    WriteText(home / ".config/gtk-3.0/settings.ini", "[Settings]\ngtk-cursor-blink=false\n");
    const auto still = start_parlette(false);
    if (!still) {
        fs::remove_all(root, ignored);
        return 1;
    }
    const Share no_blinking = Measure(*still, seconds);
    const LongRun long_run = MeasureLongRun(hook, {*still, RecordedGateway(data)});
    constexpr int kKills = 10;
    const std::vector<double> returns = ReturnsAfterKill(data, hook, kKills);
    stop(*still);
    if (provider) {
        stop(*provider);
    }

    std::printf("chat window at rest, %d s, share of one core:\n", seconds);
    std::printf("  focused:\n");
    std::printf("    Parlette's own process (window, watcher): %6.3f %%\n", focused.own);
    std::printf("    Parlette with its browser processes:      %6.3f %%\n", focused.with_browser);
    std::printf("  another window focused%s:\n",
                other_focused ? "" : " (it did not get the focus)");
    std::printf("    Parlette's own process (window, watcher): %6.3f %%\n", unfocused.own);
    std::printf("    Parlette with its browser processes:      %6.3f %%\n", unfocused.with_browser);
    std::printf("  peer (GTK + WebKitGTK, same page, focused): %6.3f %% (own %.3f %%)\n",
                alone.with_browser, alone.own);
    if (alone.with_browser > 0) {
        std::printf("  ratio Parlette / peer, focused:            %6.2f\n",
                    focused.with_browser / alone.with_browser);
    }
    std::printf("  focused, the desktop's cursor blinking off:\n");
    std::printf("    Parlette's own process (window, watcher): %6.3f %%\n", no_blinking.own);
    std::printf("    Parlette with its browser processes:      %6.3f %%\n",
                no_blinking.with_browser);
    if (!returns.empty()) {
        std::printf(
            "chat back after a SIGKILL of the gateway: median %.0f ms, worst %.0f ms (%zu of %d)\n",
            lumbra::bench::Median(returns), *std::max_element(returns.begin(), returns.end()),
            returns.size(), kKills);
    }
    using lumbra::bench::RecordFigure;
    RecordFigure("Parlette at rest, focused", focused.with_browser, "% of a core", "<= 0.5");
    RecordFigure("Parlette at rest, focused: own process alone", focused.own, "% of a core");
    RecordFigure("Parlette at rest, another window focused", unfocused.with_browser, "% of a core",
                 "<= 0.5");
    RecordFigure("Parlette at rest, another window focused: own process alone", unfocused.own,
                 "% of a core");
    RecordFigure("bare WebKitGTK window at rest, focused", alone.with_browser, "% of a core");
    RecordFigure("Parlette at rest, focused, desktop's cursor blinking off",
                 no_blinking.with_browser, "% of a core", "<= 0.5");
    if (!returns.empty()) {
        RecordFigure("chat back after a SIGKILL of the gateway, median of 10",
                     lumbra::bench::Median(returns), "ms", "<= 1500");
    }
    if (alone.with_browser > 0) {
        RecordFigure("Parlette / bare WebKitGTK window at rest, focused",
                     focused.with_browser / alone.with_browser, "x");
    }
    ReportMemory(AtRest(ours_samples), AtRest(peer_samples), seconds);
    ReportLongRun(long_run);
    fs::remove_all(root, ignored);
    return 0;
}
