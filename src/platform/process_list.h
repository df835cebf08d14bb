#pragma once
// The running processes of the current user, as a snapshot taken from /proc:
// the stand-in for the system's process snapshot. Each entry names the
// process's executable file by its full path, so callers decide by the file a
// process runs rather than by a name any program may carry.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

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
// it could not be signalled (gone already, or not ours). Only for a child of
// this process that has not been collected: any other id may have passed to
// another process since it was seen; use PinnedProcess for those.
bool TerminateProcess(pid_t pid);

// A process of the current user held by a descriptor of its own (a pidfd),
// with the executable it ran when it was taken. A signal through it reaches
// that process or none: once the process has ended, its id may pass to
// another process, which is never touched.
class PinnedProcess {
  public:
    pid_t pid() const { return pid_; }
    const std::string& executable() const { return executable_; }
    // When it started, in the system's clock ticks since boot: with the id,
    // what tells this process from a later one that got the same id.
    std::uint64_t start_time() const { return start_time_; }
    // The pidfd: readable once the process has ended, for poll().
    int descriptor() const { return descriptor_.get(); }
    // Ends it at once; false when it had ended already.
    bool Terminate() const;
    // True once it has ended, collected by its parent or not.
    bool Ended() const;

  private:
    friend std::optional<PinnedProcess> PinProcess(pid_t pid);
    PinnedProcess(pid_t pid, UniqueFd descriptor, std::string executable, std::uint64_t start_time)
        : pid_(pid),
          descriptor_(std::move(descriptor)),
          executable_(std::move(executable)),
          start_time_(start_time) {}

    pid_t pid_ = 0;
    UniqueFd descriptor_;
    std::string executable_;
    std::uint64_t start_time_ = 0;
};

// Takes hold of the process that has this id now and reads its executable
// while holding it, so the two belong to the same process. Nothing when no
// such process runs, it is not the current user's, or its executable cannot
// be read.
std::optional<PinnedProcess> PinProcess(pid_t pid);

// The start time of the process with this id (field 22 of
// /proc/<pid>/stat), or nothing when there is none.
std::optional<std::uint64_t> ProcessStartTime(pid_t pid);

// True while a process with this id exists and has not ended; a process that
// ended but has not been collected by its parent counts as ended.
bool ProcessRuns(pid_t pid);

}  // namespace lumbra::platform
