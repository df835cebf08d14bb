#pragma once
// Files that only the machine's administrator can have written, such as an
// organisation's settings in /etc: the file and every folder above it, from
// the root down, must belong to root and be writable by nobody else (neither
// group nor others, a sticky folder included). Anything else could have
// been put there or changed by an ordinary user, and then it must not be
// trusted to decide anything for every user of the machine.
//
// The path is opened one name at a time, each relative to the folder opened
// before and without following a symbolic link, and every check is made on
// the opened descriptor: a link anywhere on the way is refused, and nothing
// can be swapped in between the check and the read.

#include <cstddef>
#include <string>

namespace lumbra::platform {

struct AdminFileRead {
    enum class Outcome {
        Read,     // `content` holds the whole file
        Absent,   // the file or a folder on its way does not exist
        Refused,  // it exists but cannot be trusted or read; `reason` says why
    };
    Outcome outcome = Outcome::Absent;
    std::string content;
    // One English sentence for the log, naming the path that failed.
    std::string reason;
};

// `path` is absolute. Files larger than `max_bytes` are refused.
AdminFileRead ReadAdminFile(const std::string& path, std::size_t max_bytes = 64 * 1024);

}  // namespace lumbra::platform
