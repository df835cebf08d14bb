#pragma once
// Starting other programs. Children get an explicit environment (the
// current one unless given) and inherit only standard input, output and
// error: every other descriptor is closed in the child, whether or not it was
// opened close-on-exec. Libraries we use (libcurl's socket pairs, GLib's
// wake-up pipes) do not all mark theirs, and a child that held them would
// keep our connections and sockets alive after we end.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace lumbra::platform {

// The one descriptor a child gets beyond the standard three, and under
// which number.
inline constexpr int kPassedDescriptor = 3;

struct ProcessOptions {
    std::string working_folder;                           // empty: ours
    std::optional<std::vector<std::string>> environment;  // "NAME=value" entries
    // A descriptor of ours the child receives as its descriptor 3 (the write
    // end of a pipe the child answers through); -1: none. Ours stays open.
    int pass_descriptor = -1;
};

// Starts `program` with `arguments` (without argv[0]). Returns the child's
// id, or nothing when it could not be started; the caller waits for it with
// WaitProcess.
std::optional<pid_t> StartProcess(const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  const ProcessOptions& options = {});

// Waits at most `timeout_ms` for the child; its exit code (128 + signal when
// killed), or nothing when it still runs.
std::optional<int> WaitProcess(pid_t child, int timeout_ms);

// Starts a program that lives on independently of us (it is not our child
// once started, so nothing needs to wait for it). True when it was started.
bool StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                   const ProcessOptions& options = {});

}  // namespace lumbra::platform
