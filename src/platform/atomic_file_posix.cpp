/*
 * Replaces files by writing a hidden temporary file beside them, flushing it and renaming it over
 * them. ExclusiveFileLock locks with flock, and because such a rename gives the path a new file,
 * Acquire checks after locking that the path still names the locked one.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/unique_fd.h"

namespace lumbra::platform {
namespace {

// Examples: "/cfg/a.json" gives "/cfg", "/a" gives "/" and "a" gives ".".
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Loops over partial writes and retries EINTR; any other error fails.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// pread from offset 0 leaves the descriptor's position alone; an error or end of file ends the
// loop and returns what was gathered.
std::string ReadFromStart(int fd) {
    std::string out;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    return out;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, std::string_view content, mode_t mode,
                         ExistingMode existing_mode) {
    struct stat existing {};
    if (existing_mode == ExistingMode::Keep && ::stat(path.c_str(), &existing) == 0) {
        // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
        mode = existing.st_mode & 07777;
    }
    const std::string folder = FolderOf(path);
    const auto slash = path.rfind('/');
    // Example: "/cfg/a.json" gets "/cfg/.a.json.XXXXXX" in the same folder, so the rename stays on
    // one file system.
    std::string temp =
        folder + "/." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    // mkostemp fills in the Xs in place, hence the writable copy that is read back afterwards.
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) {
        return false;
    }
    temp.assign(name.data());
    // fsync comes before rename, so the new name never points at data that is not yet on disk.
    const bool written =
        ::fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), content) && ::fsync(fd.get()) == 0;
    fd.reset();
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable; a failure here does not undo the write.
    if (UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) {
        ::fsync(dir.get());
    }
    return true;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    return ReadFromStart(fd.get());
}

std::optional<ExclusiveFileLock> ExclusiveFileLock::Acquire(const std::string& path,
                                                            Missing missing) {
    const int flags = O_RDONLY | O_CLOEXEC | (missing == Missing::Create ? O_CREAT : 0);
    // Each retry means another writer replaced the file while we waited; a
    // bounded number keeps a pathological race from spinning forever.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        UniqueFd fd(::open(path.c_str(), flags, 0600));
        if (!fd) {
            return std::nullopt;
        }
        // Blocks until the lock is held; EINTR retries.
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                return std::nullopt;
            }
        }
        struct stat held {};
        struct stat current {};
        if (::fstat(fd.get(), &held) != 0) {
            return std::nullopt;
        }
        const int found = ::stat(path.c_str(), &current);
        // Same device and inode means the path still names the locked file. Otherwise a rename
        // replaced it while we waited, and the loop opens the new one.
        if (found == 0 && current.st_dev == held.st_dev && current.st_ino == held.st_ino) {
            return ExclusiveFileLock(std::move(fd));
        }
        // With Missing::Create, the next open recreates a vanished file instead.
        if (found != 0 && errno == ENOENT && missing == Missing::Fail) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::string ExclusiveFileLock::ReadAll() const {
    return ReadFromStart(fd_.get());
}

}  // namespace lumbra::platform
