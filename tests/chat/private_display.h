#pragma once
// An X display of the test process's own (Xvfb), for tests that run in a
// private PID namespace: window owners are told apart by process id, and
// process ids of different namespaces repeat, so tests that share one
// display could take each other's windows for their own.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/process.h"

namespace lumbra::test {

class PrivateDisplay {
  public:
    // Starts the server and points DISPLAY at it; on failure DISPLAY stays.
    PrivateDisplay() {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) {
            return;
        }
        const std::string fd = std::to_string(pipe_fds[1]);
        // The server writes its display number to the pipe once it accepts
        // clients. It must inherit the pipe's writing end, so it is started
        // through the shell with that descriptor kept open.
        const std::string command = "exec Xvfb -displayfd " + fd +
                                    " -screen 0 1920x1080x24 -nolisten tcp -noreset "
                                    ">/dev/null 2>&1";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(pipe_fds[0]);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipe_fds[1]);
        std::string number;
        char c = 0;
        while (pid_ > 0 && ::read(pipe_fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        ::close(pipe_fds[0]);
        if (!number.empty()) {
            ::setenv("DISPLAY", (":" + number).c_str(), 1);
            ::unsetenv("XAUTHORITY");
            ready_ = true;
        }
    }
    ~PrivateDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            platform::WaitProcess(pid_, 5000);
        }
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = 0;
    bool ready_ = false;
};

}  // namespace lumbra::test
