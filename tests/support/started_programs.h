// Starting the product's programs from a test, and reaping them.
//
// A child is waited for until it has been reaped, and never after: its pid
// may belong to another process by then, so it is neither waited for nor
// signalled again.

#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/session_environment.h"

namespace lumbra::test {

// The environment of a program whose home, data, configuration and runtime
// folders lie under `dir`, whose messages and questions are recorded in
// `dir`/dialogs.txt, on the test's display: `own` comes after those, then
// the sanitizer's settings and the session's variables of the test process
// itself.
inline std::vector<std::string> ProgramEnvironment(const std::string& dir,
                                                   const std::vector<std::string>& own = {}) {
    const auto from_test = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(name) + "=" + (value != nullptr ? value : "");
    };
    std::vector<std::string> env = {
        "HOME=" + dir + "/home",
        "XDG_DATA_HOME=" + dir + "/home/.local/share",
        "XDG_CONFIG_HOME=" + dir + "/home/.config",
        "XDG_RUNTIME_DIR=" + dir + "/run",
        "LUMBRA_DIALOG_RECORD=" + dir + "/dialogs.txt",
        from_test("DISPLAY"),
        from_test("XAUTHORITY"),
        "PATH=/usr/bin:/bin",
    };
    env.insert(env.end(), own.begin(), own.end());
    // A sanitizer build's settings reach the program as well.
    if (std::getenv("ASAN_OPTIONS") != nullptr) {
        env.push_back(from_test("ASAN_OPTIONS"));
    }
    const auto session = SessionVariables();
    env.insert(env.end(), session.begin(), session.end());
    return env;
}

// The children one test started.
class StartedPrograms {
  public:
    // Starts `program`; a start that fails fails the test and gives 0.
    pid_t Start(const std::string& program, const std::vector<std::string>& arguments,
                const platform::ProcessOptions& options = {}) {
        const auto pid = platform::StartProcess(program, arguments, options);
        EXPECT_TRUE(pid.has_value()) << program;
        started_.push_back(pid.value_or(0));
        return pid.value_or(0);
    }

    // Waits up to `timeout_ms` for a child started here: its exit code once
    // it has ended, and from then on it is no longer ours.
    std::optional<int> Finish(pid_t pid, int timeout_ms) {
        const auto code = platform::WaitProcess(pid, timeout_ms);
        if (code) {
            std::erase(started_, pid);
        }
        return code;
    }

    // Gives each child not reaped yet `grace_ms` to end, then kills it (our
    // own child, not yet reaped: the pid is still its own) and reaps it.
    void ReapAll(int grace_ms) {
        for (const pid_t pid : std::vector<pid_t>(started_)) {
            if (!Finish(pid, grace_ms)) {
                ::kill(pid, SIGKILL);
                Finish(pid, 5000);
            }
        }
    }

    // The children not reaped yet, in the order they were started.
    const std::vector<pid_t>& running() const { return started_; }

  private:
    std::vector<pid_t> started_;
};

}  // namespace lumbra::test
