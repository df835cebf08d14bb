#pragma once
// The file a download writes into before it takes the place of its target.
// It is owner-only from the moment it exists, lives in the target's folder
// (so the final rename never crosses file systems), and is flushed to disk
// before that rename, so a crash leaves either the old target or the whole
// new file, never a half one. The flush is spread over the download: the
// bytes are handed to the disk in steps while more arrive (write_back.h), so
// the final flush finds little left to write.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/unique_fd.h"
#include "provision/write_back.h"

namespace lumbra::provision {

class StagedFile {
  public:
    // A new file with a unique hidden name beside `target`. It is removed
    // when the object goes away without having been committed.
    static std::optional<StagedFile> CreateBeside(const std::string& target);

    // The file at `path`, opened for writing with `open_flags` (O_CREAT,
    // O_EXCL, O_TRUNC as the caller's disposition asks) and made owner-only.
    // It stays on disk when the object goes away uncommitted, so a caller can
    // see what arrived before a failure.
    static std::optional<StagedFile> OpenNamed(const std::string& path, int open_flags);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // Writes all bytes; false when the disk refused some.
    bool Write(const char* data, std::size_t size);

    // Flushes, closes and renames the file over `target`, replacing what was
    // there. After a failure the file is still on disk under its own name.
    bool CommitTo(const std::string& target);

    const std::string& path() const { return path_; }

  private:
    StagedFile(platform::UniqueFd fd, std::string path, bool remove_uncommitted);

    // Tells the write-back how far the file has grown, starting it at the
    // first complete step (small files never need it).
    void ReportWritten();
    // Ends the write-back before the descriptor closes.
    void StopWriteBack();

    platform::UniqueFd fd_;
    std::string path_;
    bool remove_uncommitted_ = false;
    bool committed_ = false;
    std::uint64_t written_ = 0;  // bytes written from the start of the file
    std::uint64_t next_report_ = WriteBack::kStep;
    std::unique_ptr<WriteBack> write_back_;  // uses fd_: reset before fd_ closes
};

}  // namespace lumbra::provision
