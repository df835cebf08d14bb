/*
 * Implements the 7-Zip library's stream interfaces over POSIX descriptors. CInFileStream reads and
 * seeks the archive file. COutFileStream writes one newly created item file, whose time and mode
 * are set before Close. CLinkTextStream gathers a link entry's text in memory. QueryInterface
 * hands out only the listed interfaces and clears the result otherwise. Open or Create must
 * succeed before the other calls use fd_.
 */
#include "provision/archive_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumbra::provision {

using namespace sevenzip;

namespace {

HRESULT SeekFd(int fd, std::int64_t offset, std::uint32_t origin, std::uint64_t* position) {
    // Any origin other than the three 7-Zip seek constants maps to -1 and is refused before lseek
    // sees it.
    const int whence = origin == kSeekSet       ? SEEK_SET
                       : origin == kSeekCurrent ? SEEK_CUR
                       : origin == kSeekEnd     ? SEEK_END
                                                : -1;
    if (whence < 0) {
        return E_INVALIDARG;
    }
    const off_t result = ::lseek(fd, static_cast<off_t>(offset), whence);
    if (result < 0) {
        return E_FAIL;
    }
    if (position != nullptr) {
        *position = static_cast<std::uint64_t>(result);
    }
    return S_OK;
}

// 100-nanosecond intervals since 1601 to the Unix epoch.
timespec ToTimespec(const FILETIME& time) {
    constexpr std::uint64_t kEpochDifference = 116444736000000000ull;
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.high) << 32) | time.low;
    // Ticks before the Unix epoch clamp to zero instead of wrapping. For example,
    // 116444736012345678 ticks give 1 second and 2345678*100 = 234567800 nanoseconds.
    const std::uint64_t since_unix = ticks > kEpochDifference ? ticks - kEpochDifference : 0;
    return timespec{static_cast<time_t>(since_unix / 10000000ull),
                    static_cast<long>((since_unix % 10000000ull) * 100)};
}

}  // namespace

bool CInFileStream::Open(const std::string& path) {
    fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    // Only a regular file counts as opened. A folder that opens is still refused, and fstat is
    // skipped when open failed.
    return fd_ && ::fstat(fd_.get(), &info) == 0 && S_ISREG(info.st_mode);
}

HRESULT CInFileStream::QueryInterface(const GUID& iid, void** object) {
    if (iid == kIidUnknown || iid == kIidSequentialInStream || iid == kIidInStream) {
        return this->Give(static_cast<IInStream*>(this), object);
    }
    if (iid == kIidStreamGetSize) {
        return this->Give(static_cast<IStreamGetSize*>(this), object);
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// The read is retried only when a signal interrupts it. End of file returns S_OK with *processed
// set to 0.
HRESULT CInFileStream::Read(void* data, std::uint32_t size, std::uint32_t* processed) {
    ssize_t n = 0;
    do {
        n = ::read(fd_.get(), data, size);
    } while (n < 0 && errno == EINTR);
    if (processed != nullptr) {
        *processed = n > 0 ? static_cast<std::uint32_t>(n) : 0;
    }
    return n < 0 ? E_FAIL : S_OK;
}

HRESULT CInFileStream::Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* position) {
    return SeekFd(fd_.get(), offset, origin, position);
}

HRESULT CInFileStream::GetSize(std::uint64_t* size) {
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) {
        return E_FAIL;
    }
    *size = static_cast<std::uint64_t>(info.st_size);
    return S_OK;
}

bool COutFileStream::Create(int folder, const std::string& name) {
    fd_.reset(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    return static_cast<bool>(fd_);
}

bool COutFileStream::SetMode(mode_t mode) {
    return fd_ && ::fchmod(fd_.get(), mode) == 0;
}

bool COutFileStream::DropWriteBits() {
    struct stat info {};
    return fd_ && ::fstat(fd_.get(), &info) == 0 &&
           ::fchmod(fd_.get(), info.st_mode & 07777 & ~static_cast<mode_t>(0222)) == 0;
}

bool COutFileStream::SetMTime(const FILETIME& time) {
    // UTIME_OMIT leaves the access time untouched, so only the modification time changes.
    const timespec times[2] = {{0, UTIME_OMIT}, ToTimespec(time)};
    return fd_ && ::futimens(fd_.get(), times) == 0;
}

bool COutFileStream::Close() {
    if (!fd_) {
        return true;
    }
    // release stops UniqueFd from closing the descriptor a second time. A second Close finds no
    // descriptor and returns true.
    return ::close(fd_.release()) == 0;
}

HRESULT COutFileStream::QueryInterface(const GUID& iid, void** object) {
    if (iid == kIidUnknown || iid == kIidSequentialOutStream || iid == kIidOutStream) {
        return this->Give(static_cast<IOutStream*>(this), object);
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT COutFileStream::Write(const void* data, std::uint32_t size, std::uint32_t* processed) {
    const auto* bytes = static_cast<const char*>(data);
    std::uint32_t done = 0;
    while (done < size) {
        // Loops until every byte is out and retries on EINTR. Any other error stops the loop, with
        // *processed showing how much was written.
        const ssize_t n = ::write(fd_.get(), bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        done += static_cast<std::uint32_t>(n);
    }
    if (processed != nullptr) {
        *processed = done;
    }
    return done == size ? S_OK : E_FAIL;
}

HRESULT COutFileStream::Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* position) {
    return SeekFd(fd_.get(), offset, origin, position);
}

HRESULT COutFileStream::SetSize(std::uint64_t size) {
    return ::ftruncate(fd_.get(), static_cast<off_t>(size)) == 0 ? S_OK : E_FAIL;
}

HRESULT CLinkTextStream::QueryInterface(const GUID& iid, void** object) {
    if (iid == kIidUnknown || iid == kIidSequentialOutStream) {
        return this->Give(static_cast<ISequentialOutStream*>(this), object);
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT CLinkTextStream::Write(const void* data, std::uint32_t size, std::uint32_t* processed) {
    const auto* bytes = static_cast<const char*>(data);
    // text_ never grows past kMaxLength, so room cannot underflow. Dropped bytes are still
    // reported as processed, so no write error follows. For example, with 4000 kept, a 200-byte
    // write keeps 95 and sets too_long_.
    const std::size_t room = kMaxLength - text_.size();
    text_.append(bytes, size < room ? size : room);
    too_long_ = too_long_ || size > room;
    if (processed != nullptr) {
        *processed = size;
    }
    return S_OK;
}

}  // namespace lumbra::provision
