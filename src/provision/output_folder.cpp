/*
 * Opens a folder below the output folder one name at a time with openat, and each step refuses
 * symbolic links through O_NOFOLLOW. Missing steps are created when asked. The root descriptor is
 * opened once and kept, and each call walks from a duplicate of it, so the root stays usable.
 */
#include "provision/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_system.h"
#include "provision/archive_paths.h"

namespace lumbra::provision {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool IsLink(int folder, const std::string& name) {
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(info.st_mode);
}

}  // namespace

OutputFolder::Opened OutputFolder::OpenFolder(std::string_view relative, bool create) {
    if (!root_) {
        if (create) {
            platform::CreateFolders(path_);
        }
        // The root is opened without O_NOFOLLOW, since the caller's path may contain links.
        root_.reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!root_) {
            return {};
        }
    }
    Opened result;
    result.fd.reset(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
    if (!result.fd) {
        return {};
    }
    for (const std::string_view view : PathNames(relative)) {
        const std::string name(view);
        platform::UniqueFd next(::openat(result.fd.get(), name.c_str(), kFolderFlags));
        if (!next && errno == ENOENT && create) {
            // Another writer may create it at the same moment; either way the
            // second open decides.
            ::mkdirat(result.fd.get(), name.c_str(), 0755);
            next.reset(::openat(result.fd.get(), name.c_str(), kFolderFlags));
        }
        if (!next) {
            // A failed open is sorted afterwards: a name that is a link gives kLinkInTheWay, and
            // anything else gives kFailed.
            return {IsLink(result.fd.get(), name) ? Status::kLinkInTheWay : Status::kFailed, {}};
        }
        result.fd = std::move(next);
    }
    result.status = Status::kOpened;
    return result;
}

}  // namespace lumbra::provision
