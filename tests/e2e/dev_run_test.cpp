// `./dev run` as a developer uses it: the servers of the program folder's
// deployment settings, then Corvane. The language switch and the reset end
// Corvane and start it again as a new process; the servers must stay up for
// that new process and end only with the last program of the run.
//
// The test process runs in private PID, /proc and network namespaces (see
// chat/private_namespaces.h): the servers' fixed demo ports are its own, and
// whatever the run leaves behind ends with the test process.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "chat/private_namespaces.h"
#include "platform/ini_file.h"
#include "platform/process.h"
#include "support/session_environment.h"
#include "support/temp_dir.h"

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const bool kInPrivateNamespaces = EnterPrivateNamespaces();

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // This process is the namespace's first: programs whose parent ended
        // are its children now.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

// Corvane processes of this namespace with their command lines.
std::vector<std::pair<pid_t, std::string>> Corvanes() {
    std::vector<std::pair<pid_t, std::string>> found;
    const std::string program = fs::canonical(DIST_DIR "/Corvane").string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code error;
        if (fs::read_symlink(entry.path() / "exe", error) != program || error) {
            continue;
        }
        std::string command = ReadFile((entry.path() / "cmdline").string());
        std::replace(command.begin(), command.end(), '\0', ' ');
        found.emplace_back(std::stoi(name), command);
    }
    return found;
}

bool PortAnswers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool answered =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
}

// The configuration server's port from the program folder's settings.
int ConfigServerPort() {
    const std::string base = platform::ini::ReadText(DIST_DIR "/deployment.ini", "Servers",
                                                     "ConfigServerBase", "", 4096);
    return std::stoi(base.substr(base.rfind(':') + 1));
}

TEST(DevRunTest, TheServersOutliveTheFirstCorvaneAndEndWithTheRestartedOne) {
    if (!kInPrivateNamespaces) {
        GTEST_SKIP() << "private namespaces are not permitted here";
    }
    TempDir dir;
    // A build folder of its own around the suite's program folder, so the
    // servers' settings and log land there.
    fs::create_directories(dir / "build");
    fs::create_directories(dir / "home");
    fs::create_directory_symlink(DIST_DIR, dir / "build/dist");
    const int port = ConfigServerPort();
    ASSERT_FALSE(PortAnswers(port));

    std::vector<std::string> env = {
        "BUILD_DIR=" + dir / "build",
        "HOME=" + dir / "home",
        "XDG_RUNTIME_DIR=" + dir / "home",
        "PATH=/usr/local/bin:/usr/bin:/bin",
        // Corvane asks for a restart as soon as its first window is up, the
        // way the language switch does.
        "LUMBRA_TEST_REQUEST_RESTART=1",
    };
    for (const char* kept : {"DISPLAY", "XAUTHORITY", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(kept)) {
            env.push_back(std::string(kept) + "=" + value);
        }
    }
    const auto session = lumbra::test::SessionVariables();
    env.insert(env.end(), session.begin(), session.end());
    const auto run =
        platform::StartProcess(SOURCE_ROOT "/dev", {"run-program"},
                               platform::ProcessOptions{.working_folder = {}, .environment = env});
    ASSERT_TRUE(run);

    pid_t restarted = 0;
    const bool restarted_alone = WaitFor(
        [&] {
            const auto corvanes = Corvanes();
            if (corvanes.size() != 1 || corvanes[0].second.find("/Restart") == std::string::npos) {
                return false;
            }
            restarted = corvanes[0].first;
            return true;
        },
        90s);
    ASSERT_TRUE(restarted_alone) << "no restarted Corvane replaced the first one";

    // The first Corvane is gone; the run and its servers are not.
    EXPECT_FALSE(platform::WaitProcess(*run, 2000)) << "./dev run ended with the first Corvane";
    EXPECT_TRUE(PortAnswers(port)) << "the servers ended with the first Corvane";

    ::kill(restarted, SIGTERM);
    const auto code = platform::WaitProcess(*run, 30000);
    ASSERT_TRUE(code) << "./dev run did not end with its last Corvane";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(WaitFor([&] { return !PortAnswers(port); }, 10s));
}

}  // namespace
}  // namespace lumbra::test
