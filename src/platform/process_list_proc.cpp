#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/process_list.h"

namespace lumbra::platform {
namespace {

struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

std::optional<pid_t> PidOfName(std::string_view name) {
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

// The kernel marks the link of an executable that is gone from its folder.
constexpr std::string_view kDeletedMark = " (deleted)";

std::optional<std::string> ExecutableOf(pid_t pid) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return std::nullopt;  // a kernel thread, an ended process, or not ours to read
    }
    std::string path(buffer.data(), static_cast<std::size_t>(length));
    if (path.ends_with(kDeletedMark)) {
        path.resize(path.size() - kDeletedMark.size());
    }
    return path;
}

// The fields of /proc/<pid>/stat after the command name, from the state
// on; nothing when the process is gone.
std::optional<std::string> StatFieldsOf(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "re"), &std::fclose);
    if (!file) {
        return std::nullopt;
    }
    std::array<char, 1024> line{};
    const std::size_t read = std::fread(line.data(), 1, line.size() - 1, file.get());
    const std::string_view text(line.data(), read);
    // The command name is in parentheses and may hold any character, so the
    // fields follow the last closing one.
    const auto close = text.rfind(')');
    if (close == std::string_view::npos || close + 2 >= text.size()) {
        return std::nullopt;
    }
    return std::string(text.substr(close + 2));
}

// The state letter: 'Z' for an ended, uncollected process.
std::optional<char> StateOf(pid_t pid) {
    const auto fields = StatFieldsOf(pid);
    return fields ? std::optional<char>((*fields)[0]) : std::nullopt;
}

// The system calls directly, as the C library of older systems lacks them.
int OpenPidDescriptor(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
}

bool SignalThrough(int descriptor, int signal) {
    return ::syscall(SYS_pidfd_send_signal, descriptor, signal, nullptr, 0U) == 0;
}

bool OwnedByCurrentUser(pid_t pid) {
    struct stat info {};
    const std::string folder = "/proc/" + std::to_string(pid);
    return ::stat(folder.c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

}  // namespace

std::optional<std::vector<ProcessEntry>> SnapshotOwnProcesses() {
    const std::unique_ptr<DIR, DirClose> proc(::opendir("/proc"));
    if (!proc) {
        return std::nullopt;
    }
    const uid_t me = ::geteuid();
    std::vector<ProcessEntry> entries;
    while (const dirent* entry = ::readdir(proc.get())) {
        const auto pid = PidOfName(entry->d_name);
        if (!pid) {
            continue;
        }
        struct stat info {};
        const std::string folder = "/proc/" + std::string(entry->d_name);
        if (::stat(folder.c_str(), &info) != 0 || info.st_uid != me) {
            continue;
        }
        if (auto executable = ExecutableOf(*pid)) {
            entries.push_back({*pid, std::move(*executable)});
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return entries;
}

bool TerminateProcess(pid_t pid) {
    return pid > 0 && ::kill(pid, SIGKILL) == 0;
}

std::optional<PinnedProcess> PinProcess(pid_t pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    UniqueFd descriptor(OpenPidDescriptor(pid));
    if (!descriptor) {
        return std::nullopt;
    }
    const bool owned = OwnedByCurrentUser(pid);
    auto executable = ExecutableOf(pid);
    // What /proc said about the id belongs to the held process only if that
    // process still exists now: until it is collected, its id cannot pass to
    // another one.
    const auto started = ProcessStartTime(pid);
    if (!owned || !executable || !started || !SignalThrough(descriptor.get(), 0)) {
        return std::nullopt;
    }
    return PinnedProcess(pid, std::move(descriptor), std::move(*executable), *started);
}

std::optional<std::uint64_t> ProcessStartTime(pid_t pid) {
    const auto fields = pid > 0 ? StatFieldsOf(pid) : std::nullopt;
    if (!fields) {
        return std::nullopt;
    }
    // The start time is field 22 of the line; the state, field 3, is the
    // first one here.
    std::istringstream words(*fields);
    std::string word;
    for (int field = 3; field <= 22 && words >> word; ++field) {
        if (field == 22) {
            try {
                return std::stoull(word);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

bool PinnedProcess::Terminate() const {
    return descriptor_ && SignalThrough(descriptor_.get(), SIGKILL);
}

bool PinnedProcess::Ended() const {
    // The descriptor becomes readable when the process ends.
    pollfd ended{descriptor_.get(), POLLIN, 0};
    return !descriptor_ || ::poll(&ended, 1, 0) != 0;
}

bool ProcessRuns(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) {
        return false;
    }
    const auto state = StateOf(pid);
    return state && *state != 'Z' && *state != 'X';
}

}  // namespace lumbra::platform
