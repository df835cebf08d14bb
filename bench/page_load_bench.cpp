// Corvane's start until the product page's load event, against the smallest
// GTK + WebKitGTK program opening the same page file, in one run. Both are
// started as fresh processes, alternately; each time is from the moment the
// process is started to the load event as the page itself recorded it
// (performance timing, wall clock). Prints the medians and their ratio, and
// how each splits into the start of the program until the page's navigation
// starts, and the page's own load (the ratio also into the figures of
// ./dev bench); passes or fails nothing.
//
//   bench_page_load [rounds]   (default 10, after one warm-up round each)
//
// Needs a display (./dev bench runs it under xvfb-run when there is none).
// Corvane runs from a copy of the program folder with a private home and a
// loopback configuration server; its page is reached through the page test
// hook (LUMBRA_PAGE_HOOK).

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "support/loopback_peer.h"

namespace fs = std::filesystem;

namespace {

double EpochMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// One script through the page test hook; empty when it did not answer.
std::string AskPage(const std::string& socket_path, const std::string& script) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    lumbra::platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd.get(), script.data(), script.size(), MSG_NOSIGNAL) < 0) {
        return {};
    }
    ::shutdown(fd.get(), SHUT_WR);
    std::string answer;
    char buffer[1024];
    while (true) {
        pollfd ready{fd.get(), POLLIN, 0};
        if (::poll(&ready, 1, 5000) <= 0) {
            return {};
        }
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
}

std::vector<std::string> BaseEnvironment(const fs::path& home) {
    std::vector<std::string> env = {
        "HOME=" + home.string(),
        "XDG_DATA_HOME=" + (home / ".local/share").string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "XDG_CACHE_HOME=" + (home / ".cache").string(),
        "XDG_RUNTIME_DIR=" + (home / "run").string(),
        "PATH=/usr/bin:/bin",
    };
    for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
        if (const char* value = std::getenv(name)) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    return env;
}

// Milliseconds from the start to the page's navigation start and to its
// load event.
struct Timing {
    double navigation = 0;
    double load = 0;
};

// Two epoch times "<navigation start> <load event>" as the page gave them.
std::optional<Timing> ParseTiming(const std::string& text, double started) {
    std::istringstream in(text);
    double navigation = 0;
    double load = 0;
    if (!(in >> navigation >> load)) {
        return std::nullopt;
    }
    return Timing{navigation - started, load - started};
}

std::optional<Timing> TimeCorvane(const fs::path& program, const fs::path& home) {
    const std::string hook = (home / "page.sock").string();
    fs::remove(hook);
    std::vector<std::string> env = BaseEnvironment(home);
    env.push_back("LUMBRA_PAGE_HOOK=" + hook);
    const double started = EpochMs();
    const auto pid = lumbra::platform::StartProcess((program / "Corvane").string(), {},
                                                    {.working_folder = {}, .environment = env});
    if (!pid) {
        return std::nullopt;
    }
    const std::string script =
        "if (document.readyState !== 'complete' || location.protocol !== 'file:') return '';"
        "const n = performance.getEntriesByType('navigation')[0];"
        "return n.loadEventStart > 0 ?"
        "  performance.timeOrigin + ' ' + (performance.timeOrigin + n.loadEventStart) : '';";
    std::optional<Timing> result;
    for (int i = 0; i < 1500 && !result; ++i) {  // at most about 30 s
        const std::string answer = AskPage(hook, script);
        if (answer.starts_with("ok\n") && answer.size() > 3) {
            result = ParseTiming(answer.substr(3), started);
            if (!result) {
                break;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ::kill(*pid, SIGTERM);  // closes the window as its user would
    if (!lumbra::platform::WaitProcess(*pid, 10000)) {
        ::kill(*pid, SIGKILL);
        lumbra::platform::WaitProcess(*pid, 5000);
    }
    return result;
}

std::optional<Timing> TimePeer(const fs::path& peer, const std::string& address,
                               const fs::path& home) {
    const fs::path out = home / "peer.txt";
    const double started = EpochMs();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::vector<std::string> env = BaseEnvironment(home);
        std::vector<char*> envp;
        for (const std::string& entry : env) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
        FILE* file = std::freopen(out.c_str(), "w", stdout);
        (void)file;
        ::execle(peer.c_str(), peer.c_str(), address.c_str(), static_cast<char*>(nullptr),
                 envp.data());
        ::_exit(127);
    }
    if (pid < 0 || !lumbra::platform::WaitProcess(pid, 30000)) {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            lumbra::platform::WaitProcess(pid, 5000);
        }
        return std::nullopt;
    }
    return ParseTiming(ReadText(out), started);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "bench_page_load: no display; run it under xvfb-run\n");
        return 2;
    }
    const fs::path dist = DIST_DIR;
    if (!fs::exists(dist / "locales/index.html") || !fs::exists(dist / "node.so")) {
        std::fprintf(stderr, "bench_page_load: build the program folder first\n");
        return 2;
    }
    const fs::path root = lumbra::bench::MakeBenchFolder();
    const fs::path program = root / "program";
    const fs::path home = root / "home";
    fs::create_directories(home / "run");
    fs::create_directories(home / ".cache");
    ::chmod((home / "run").c_str(), 0700);
    fs::create_directories(program);
    for (const auto& entry : fs::directory_iterator(dist)) {
        const fs::path target = program / entry.path().filename();
        if (entry.path().filename() == "Corvane" || entry.path().extension() == ".ini") {
            fs::copy_file(entry.path(), target);  // the program finds its folder from its file
        } else {
            fs::create_symlink(entry.path(), target);
        }
    }
    int status = 0;
    {
        // A configuration server of its own, so no network notice gets in the way.
        WriteText(root / "creds.json", R"({"aid":"acct","ak":"AK","sk":"SK","bucket":"bundles"})");
        lumbra::test::LoopbackPeer config_server("server/peers/config_server.js",
                                                 {"--settings", (dist / "deployment.ini").string(),
                                                  "--credentials", (root / "creds.json").string()});
        std::string settings = ReadText(program / "deployment.ini");
        const std::string key = "ConfigPage=";
        const auto at = settings.find(key);
        settings.replace(at, settings.find('\n', at) - at, key + config_server.Url("/api/config"));
        WriteText(program / "deployment.ini", settings);

        const std::string page =
            "file://" + (program / "locales/index.html").string() + "?lc=en_GB";
        const fs::path peer = BENCH_PEER;
        std::vector<double> corvane;
        std::vector<double> minimal;
        std::vector<double> corvane_navigation;
        std::vector<double> minimal_navigation;
        for (int round = 0; round <= rounds; ++round) {
            const auto ours = TimeCorvane(program, home);
            const auto theirs = TimePeer(peer, page, home);
            if (!ours || !theirs) {
                std::fprintf(stderr, "bench_page_load: round %d failed (%s)\n", round,
                             !ours ? "Corvane" : "peer");
                status = 1;
                break;
            }
            if (round > 0) {  // round 0 warms the caches of both
                corvane.push_back(ours->load);
                minimal.push_back(theirs->load);
                corvane_navigation.push_back(ours->navigation);
                minimal_navigation.push_back(theirs->navigation);
            }
        }
        if (status == 0) {
            const double ours = lumbra::bench::Median(corvane);
            const double theirs = lumbra::bench::Median(minimal);
            const double ours_navigation = lumbra::bench::Median(corvane_navigation);
            const double theirs_navigation = lumbra::bench::Median(minimal_navigation);
            std::printf("page load, start to load event, median of %d rounds:\n", rounds);
            std::printf("  Corvane                 %8.1f ms  (navigation starts at %.1f ms)\n",
                        ours, ours_navigation);
            std::printf("  GTK + WebKitGTK peer    %8.1f ms  (navigation starts at %.1f ms)\n",
                        theirs, theirs_navigation);
            std::printf("  ratio                   %8.2f  (goal: at most 1.15)\n", ours / theirs);
            lumbra::bench::RecordFigure("page load: Corvane / bare WebKitGTK window", ours / theirs,
                                        "x", "<= 1.15");
        }
    }
    fs::remove_all(root);
    return status;
}
