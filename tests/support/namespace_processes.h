// The processes a test sees in its private PID namespace.

#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace lumbra::test {

// Every process of the namespace but the calling one whose program file
// passes `keep`; processes whose program file cannot be read are left out.
inline std::vector<pid_t> ProcessesWhere(const std::function<bool(const std::string& exe)>& keep) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        std::error_code error;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
        if (pid != ::getpid() && !error && keep(exe.string())) {
            found.push_back(pid);
        }
    }
    return found;
}

}  // namespace lumbra::test
