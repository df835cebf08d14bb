/*
 * Wraps a locked descriptor for a resumable download. Open leaves the offset at the end, so Write
 * appends after what earlier runs kept, and Restart truncates for a fresh start.
 */
#include "provision/partial_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumbra::provision {

std::optional<PartialFile> PartialFile::Open(const std::string& path) {
    platform::UniqueFd fd(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!fd) {
        return std::nullopt;
    }
    struct stat info {};
    // The checks stop at the first failure: a regular file owned by this user, its mode reset to
    // 0600, then an exclusive lock that fails at once if another process holds it.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        ::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return std::nullopt;
    }
    if (::lseek(fd.get(), 0, SEEK_END) < 0) {
        return std::nullopt;
    }
    return PartialFile(std::move(fd), path);
}

std::uint64_t PartialFile::Size() const {
    struct stat info {};
    // A failed fstat reads as size 0.
    return ::fstat(fd_.get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

bool PartialFile::Write(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd_.get(), data, size);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

bool PartialFile::Restart() {
    return ::ftruncate(fd_.get(), 0) == 0 && ::lseek(fd_.get(), 0, SEEK_SET) == 0;
}

bool PartialFile::Flush() {
    return ::fsync(fd_.get()) == 0;
}

}  // namespace lumbra::provision
