#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/process.h"
#include "platform/unique_fd.h"

// Closing every inherited descriptor at once needs glibc 2.34 or later.
#if !__GLIBC_PREREQ(2, 34)
#error "posix_spawn_file_actions_addclosefrom_np is required"
#endif

namespace lumbra::platform {

std::optional<pid_t> StartProcess(const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  const ProcessOptions& options) {
    std::vector<std::string> argv_text;
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(argv_text.size() + 1);
    for (std::string& text : argv_text) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    std::vector<char*> envp;
    char** env = environ;
    if (options.environment) {
        env_text = *options.environment;
        for (std::string& entry : env_text) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        env = envp.data();
    }

    // A descriptor to pass that already has the number it should get would
    // stay close-on-exec through the copy, so it moves out of the way first.
    int passed = options.pass_descriptor;
    UniqueFd moved;
    if (passed == kPassedDescriptor) {
        moved = UniqueFd(::fcntl(passed, F_DUPFD_CLOEXEC, kPassedDescriptor + 1));
        if (!moved) {
            return std::nullopt;
        }
        passed = moved.get();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (passed >= 0 && posix_spawn_file_actions_adddup2(&actions, passed, kPassedDescriptor) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return std::nullopt;
    }
    const int first_closed = passed >= 0 ? kPassedDescriptor + 1 : STDERR_FILENO + 1;
    if (posix_spawn_file_actions_addclosefrom_np(&actions, first_closed) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return std::nullopt;  // never start a child that would inherit our descriptors
    }
    if (!options.working_folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
    }
    // The child starts with default signal handling, whatever ours is.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t child = 0;
    const int error =
        ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), env);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return std::nullopt;
    }
    return child;
}

std::optional<int> WaitProcess(pid_t child, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (done < 0 && errno != EINTR) {
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                   const ProcessOptions& options) {
    if (::access(program.c_str(), X_OK) != 0) {
        return false;
    }
    // The shell starts the program in the background and ends at once, so the
    // program is handed to the system's reaper. Program and arguments reach
    // the script as positional parameters and are never part of its text.
    std::vector<std::string> shell_arguments = {"-c", R"("$0" "$@" </dev/null >/dev/null 2>&1 &)",
                                                program};
    shell_arguments.insert(shell_arguments.end(), arguments.begin(), arguments.end());
    const auto shell = StartProcess("/bin/sh", shell_arguments, options);
    if (!shell) {
        return false;
    }
    const auto exit_code = WaitProcess(*shell, 5000);
    return exit_code && *exit_code == 0;
}

}  // namespace lumbra::platform
