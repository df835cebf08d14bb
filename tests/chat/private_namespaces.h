#pragma once
// Runs the test process in private PID, mount (/proc) and network namespaces
// of its own, so that its tests may end processes by name, bind the
// gateway's fixed port on a loopback interface no other test shares, and
// leave nothing behind: when the test process ends, the system ends every
// process of its namespace.
//
// At start-up (before main) the process starts itself again under
// `unshare --pid --fork --mount-proc --net --kill-child` and ends with that
// child's exit code; inside, it brings its loopback interface up. Listing
// the tests (gtest_discover_tests) needs none of it. When unshare is not
// permitted, the tests that need it are skipped.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lumbra::test {

inline constexpr char kPrivateNamespacesVariable[] = "LUMBRA_TEST_PRIVATE_NAMESPACES";

inline bool BringLoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up && (request.ifr_flags & IFF_UP) == 0) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return up;
}

// Whether this process may make the namespaces at all (a child tries).
inline bool NamespacesPermitted() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(::unshare(CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWNET) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// True inside the namespaces. Outside, starts the process again inside them
// and does not return unless that is impossible.
inline bool EnterPrivateNamespaces() {
    if (const char* inside = std::getenv(kPrivateNamespacesVariable);
        inside != nullptr && std::string(inside) == "1") {
        return ::getpid() == 1 && BringLoopbackUp();
    }
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\0', start);
        arguments.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    for (const std::string& argument : arguments) {
        if (argument.rfind("--gtest_list_tests", 0) == 0) {
            return false;
        }
    }
    if (!NamespacesPermitted()) {
        return false;
    }
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return false;
    }
    self[length] = '\0';
    std::vector<std::string> command = {"unshare", "--pid",        "--fork", "--mount-proc",
                                        "--net",   "--kill-child", self};
    command.insert(command.end(), arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    std::vector<char*> argv;
    for (std::string& part : command) {
        argv.push_back(part.data());
    }
    argv.push_back(nullptr);
    ::setenv(kPrivateNamespacesVariable, "1", 1);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp("unshare", argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        ::unsetenv(kPrivateNamespacesVariable);
        return false;
    }
    std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace lumbra::test
