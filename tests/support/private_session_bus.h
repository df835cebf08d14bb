#pragma once
// A D-Bus session bus of the test's own (dbus-daemon), named in this
// process's environment before anything asks for the session bus; the
// services the test starts on it (dunst, a status-icon host) and the
// programs it starts with this environment find it there. The services and
// the bus end with this object; only their own pids are signalled.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"

namespace lumbra::test {

class PrivateSessionBus {
  public:
    PrivateSessionBus() {
        FILE* pipe = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        char line[512] = {};
        if (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
            address_ = line;
            address_.erase(address_.find_last_not_of("\n") + 1);
            char pid_line[64] = {};
            if (std::fgets(pid_line, sizeof pid_line, pipe) != nullptr) {
                pid_ = std::atoi(pid_line);
            }
        }
        if (pipe != nullptr) {
            ::pclose(pipe);
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~PrivateSessionBus() {
        for (const pid_t service : services_) {
            ::kill(service, SIGTERM);
            platform::WaitProcess(service, 5000);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
        }
    }
    bool ready() const { return !address_.empty() && pid_ > 0; }
    // Starts a service on this bus; it ends with the bus.
    bool Start(const std::string& program, const std::vector<std::string>& arguments = {}) {
        const auto pid = platform::StartProcess(program, arguments);
        if (pid) {
            services_.push_back(*pid);
        }
        return pid.has_value();
    }

  private:
    std::string address_;
    pid_t pid_ = 0;
    std::vector<pid_t> services_;
};

}  // namespace lumbra::test
