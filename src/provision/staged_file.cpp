#include "provision/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace lumbra::provision {
namespace {

constexpr mode_t kOwnerOnly = 0600;

// "<folder>/" of a path, or "" for a bare file name.
std::string FolderPrefix(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FileName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

StagedFile::StagedFile(platform::UniqueFd fd, std::string path, bool remove_uncommitted)
    : fd_(std::move(fd)), path_(std::move(path)), remove_uncommitted_(remove_uncommitted) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      remove_uncommitted_(other.remove_uncommitted_),
      committed_(std::exchange(other.committed_, true)),
      written_(other.written_),
      next_report_(other.next_report_),
      write_back_(std::move(other.write_back_)) {}

StagedFile::~StagedFile() {
    StopWriteBack();
    fd_.reset();
    if (!committed_ && remove_uncommitted_ && !path_.empty()) {
        ::unlink(path_.c_str());
    }
}

std::optional<StagedFile> StagedFile::CreateBeside(const std::string& target) {
    std::string pattern = FolderPrefix(target) + "." + FileName(target) + ".part-XXXXXX";
    // mkostemp creates the file with mode 0600, so it is owner-only from the start.
    platform::UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    return StagedFile(std::move(fd), std::move(pattern), true);
}

std::optional<StagedFile> StagedFile::OpenNamed(const std::string& path, int open_flags) {
    // O_NOFOLLOW: a symbolic link planted under the temporary name must not
    // redirect the download into another file.
    platform::UniqueFd fd(
        ::open(path.c_str(), open_flags | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, kOwnerOnly));
    if (!fd) {
        return std::nullopt;
    }
    // A file that already existed keeps its old permission bits on open.
    if (::fchmod(fd.get(), kOwnerOnly) != 0) {
        return std::nullopt;
    }
    return StagedFile(std::move(fd), path, false);
}

bool StagedFile::Write(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd_.get(), data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        written_ += static_cast<std::uint64_t>(written);
    }
    ReportWritten();
    return true;
}

// Without this, a large download piles up in the page cache and the flush
// before the rename writes all of it while the caller waits.
void StagedFile::ReportWritten() {
    if (written_ < next_report_) {
        return;
    }
    next_report_ = written_ - written_ % WriteBack::kStep + WriteBack::kStep;
    if (!write_back_) {
        try {
            write_back_ = std::make_unique<WriteBack>(fd_.get());
        } catch (const std::system_error&) {
            return;  // no thread to spare: the flush at the commit does it all
        }
    }
    write_back_->Received(written_);
}

void StagedFile::StopWriteBack() {
    write_back_.reset();
}

bool StagedFile::CommitTo(const std::string& target) {
    StopWriteBack();
    if (!fd_ || ::fsync(fd_.get()) != 0) {
        return false;
    }
    if (::close(fd_.release()) != 0) {
        return false;
    }
    if (std::rename(path_.c_str(), target.c_str()) != 0) {
        return false;
    }
    committed_ = true;
    return true;
}

}  // namespace lumbra::provision
