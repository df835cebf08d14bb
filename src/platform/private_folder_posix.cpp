/*
 * Makes or reuses a folder under a parent, returning its path only after checks on open
 * descriptors: first the parent's owner and write bits, then the child's type, owner and mode.
 */
#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace lumbra::platform {

std::optional<std::string> OwnerOnlyFolder(const std::string& parent, const std::string& name) {
    // Refusing these names keeps the folder a direct child of the parent.
    if (parent.empty() || name.empty() || name == "." || name == ".." ||
        name.find('/') != std::string::npos) {
        return std::nullopt;
    }
    const UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!parent_fd || ::fstat(parent_fd.get(), &info) != 0) {
        return std::nullopt;
    }
    const uid_t self = ::geteuid();
    if (info.st_uid != 0 && info.st_uid != self) {
        return std::nullopt;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
        return std::nullopt;
    }
    if (::mkdirat(parent_fd.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::nullopt;
    }
    const UniqueFd folder(
        ::openat(parent_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // O_NOFOLLOW makes a symbolic link fail to open, and the owner check rejects a folder another
    // user made.
    if (!folder || ::fstat(folder.get(), &info) != 0 || info.st_uid != self) {
        return std::nullopt;
    }
    // Only a mode with group or other bits set is changed: 0755 becomes 0700, and 0700 is left
    // alone.
    if ((info.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0) {
        return std::nullopt;
    }
    std::string path = parent;
    if (!path.ends_with('/')) {
        path += '/';
    }
    return path + name;
}

}  // namespace lumbra::platform
