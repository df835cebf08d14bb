#pragma once
// The running processes of the current user, as a snapshot taken from /proc:
// the stand-in for the system's process snapshot. Each entry names the
// process's executable file by its full path, so callers decide by the file a
// process runs rather than by a name any program may carry.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace lumbra::platform {

struct ProcessEntry {
    pid_t pid = 0;
    // The absolute path of the executable. A file that was replaced or
    // removed while the process runs keeps the path it was started from.
    std::string executable;
};

// Processes owned by the current user whose executable can be read, in
// ascending id order, this process included. Nothing when the process list
// itself cannot be read.
std::optional<std::vector<ProcessEntry>> SnapshotOwnProcesses();

// Ends the process at once, as the system's terminate call does. False when
// it could not be signalled (gone already, or not ours).
bool TerminateProcess(pid_t pid);

// True while a process with this id exists and has not ended; a process that
// ended but has not been collected by its parent counts as ended.
bool ProcessRuns(pid_t pid);

}  // namespace lumbra::platform
