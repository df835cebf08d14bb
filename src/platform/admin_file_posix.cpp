/*
 * Reads a file only when it and every folder above it belong to root and no group or other user
 * may write them. ReadAdminFile opens "/", then opens each name from Names with openat on the
 * previous descriptor and checks each with Untrusted. It reads the final descriptor under a size
 * limit, and a missing name gives the default Absent result.
 */
#include "platform/admin_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/unique_fd.h"

namespace lumbra::platform {
namespace {

AdminFileRead Refused(std::string reason) {
    AdminFileRead read;
    read.outcome = AdminFileRead::Outcome::Refused;
    read.reason = std::move(reason);
    return read;
}

// Empty when the opened `fd` may be trusted; else why not.
std::string Untrusted(int fd, const std::string& shown, bool folder) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return shown + " cannot be examined: " + std::strerror(errno);
    }
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
        return shown + (folder ? " is not a folder" : " is not a regular file");
    }
    if (info.st_uid != 0) {
        return shown + " is owned by user " + std::to_string(info.st_uid) + ", not by root";
    }
    // When both the group and others may write, the message names others.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return shown + ((info.st_mode & S_IWOTH) != 0 ? " is writable by other users"
                                                      : " is writable by its group");
    }
    return {};
}

// Example: "/etc//lumbra/x.conf" gives etc, lumbra and x.conf, because the leading slash is
// skipped and empty names between slashes are dropped; "/etc/" gives just etc.
std::vector<std::string> Names(const std::string& path) {
    std::vector<std::string> names;
    std::size_t at = 1;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > at) {
            names.push_back(path.substr(at, end - at));
        }
        at = end + 1;
    }
    return names;
}

}  // namespace

AdminFileRead ReadAdminFile(const std::string& path, std::size_t max_bytes) {
    const std::vector<std::string> names = Names(path);
    // Names is empty for "/" alone, which names no file.
    if (path.empty() || path.front() != '/' || names.empty()) {
        return Refused(path + " is not an absolute file path");
    }
    // O_PATH is enough for openat and fstat; nothing is read from the folders.
    UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return Refused(std::string("/ cannot be opened: ") + std::strerror(errno));
    }
    if (std::string why = Untrusted(folder.get(), "/", true); !why.empty()) {
        return Refused(std::move(why));
    }
    std::string shown;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        shown += "/" + name;
        // Refused rather than resolved, so the checked chain is exactly the folders written in the
        // path.
        if (name == "." || name == "..") {
            return Refused(shown + " climbs through the folder tree");
        }
        const bool last = i + 1 == names.size();
        // O_PATH with O_NOFOLLOW would open a link itself; it is refused
        // below, since a link is neither a folder nor a regular file. The
        // file is opened without blocking, so that a FIFO put in its place
        // cannot hold the program.
        const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC
                               : O_PATH | O_NOFOLLOW | O_CLOEXEC;
        UniqueFd next(::openat(folder.get(), name.c_str(), flags));
        if (!next) {
            // Covers a missing folder on the way as well as the file itself.
            if (errno == ENOENT) {
                return {};
            }
            if (errno == ELOOP) {
                return Refused(shown + " is a symbolic link");
            }
            return Refused(shown + " cannot be opened: " + std::strerror(errno));
        }
        struct stat info {};
        // Reached for a folder name that is a link, which O_PATH with O_NOFOLLOW opens instead of
        // failing.
        if (::fstat(next.get(), &info) == 0 && S_ISLNK(info.st_mode)) {
            return Refused(shown + " is a symbolic link");
        }
        // Folders on the way must be folders, and the last name must be a regular file.
        if (std::string why = Untrusted(next.get(), shown, !last); !why.empty()) {
            return Refused(std::move(why));
        }
        // After the last name, folder holds the opened file.
        folder = std::move(next);
    }
    AdminFileRead read;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(folder.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return Refused(path + " cannot be read: " + std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        // Counted while reading rather than taken from the size, so a file that grows is still
        // caught. Example: with 65,536 allowed, 61,440 held plus 8,192 read is 69,632 and is
        // refused, while exactly max_bytes passes.
        if (read.content.size() + static_cast<std::size_t>(got) > max_bytes) {
            return Refused(path + " is larger than " + std::to_string(max_bytes) + " bytes");
        }
        read.content.append(buffer, static_cast<std::size_t>(got));
    }
    read.outcome = AdminFileRead::Outcome::Read;
    return read;
}

}  // namespace lumbra::platform
