// Runs the test binary inside private PID, mount and network namespaces:
// it starts itself again under `unshare` before any test runs. Inside, the
// tests may end processes by name (only the namespace's own processes exist
// there), and the gateway's fixed loopback port is the namespace's own, so
// other test runs on the machine can neither answer for it nor be disturbed.
//
// Listing the tests (the build does that) needs no namespace. A binary that
// cannot enter the namespaces fails rather than run its kills outside.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr char kInsideMark[] = "LUMBRA_PRIVATE_NAMESPACES";

std::vector<std::string> OwnArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::string> arguments;
    for (std::size_t begin = 0; begin < all.size();) {
        const std::size_t end = all.find('\0', begin);
        arguments.push_back(all.substr(begin, end - begin));
        begin = end == std::string::npos ? all.size() : end + 1;
    }
    return arguments;
}

int Run(std::vector<std::string> argv_text) {
    std::vector<char*> argv;
    for (std::string& text : argv_text) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct PrivateNamespaces {
    PrivateNamespaces() {
        if (std::getenv(kInsideMark) != nullptr) {
            // The new network namespace starts with its loopback down.
            if (Run({"/usr/sbin/ip", "link", "set", "lo", "up"}) != 0) {
                std::fprintf(stderr, "private namespaces: loopback could not be brought up\n");
                std::_Exit(1);
            }
            return;
        }
        std::vector<std::string> arguments = OwnArguments();
        for (const std::string& argument : arguments) {
            if (argument.starts_with("--gtest_list_tests")) {
                return;
            }
        }
        ::setenv(kInsideMark, "1", 1);
        char self[4096] = {};
        if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
            std::fprintf(stderr, "private namespaces: the test program is not known\n");
            std::_Exit(1);
        }
        std::vector<std::string> argv_text = {"/usr/bin/unshare", "--pid", "--fork",
                                              "--mount-proc",     "--net", "--kill-child"};
        // Without privileges the namespaces come with a user namespace of
        // their own, in which the test is root.
        if (::geteuid() != 0) {
            argv_text.push_back("--map-root-user");
        }
        argv_text.push_back("--");
        argv_text.push_back(self);
        argv_text.insert(argv_text.end(), arguments.begin() + (arguments.empty() ? 0 : 1),
                         arguments.end());
        std::vector<char*> argv;
        for (std::string& text : argv_text) {
            argv.push_back(text.data());
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        std::fprintf(stderr, "private namespaces: unshare could not be started\n");
        std::_Exit(1);
    }
};

const PrivateNamespaces g_private_namespaces;

}  // namespace
