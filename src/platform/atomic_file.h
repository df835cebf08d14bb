#pragma once
// Whole-file reads and writes that never leave a half-written file behind,
// and an exclusive advisory lock that stays valid across such replacements.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace lumbra::platform {

// What a replacement does with the permission bits of an existing file.
enum class ExistingMode { Keep, Replace };

// Replaces the file with `content`: written to a temporary file in the same
// folder, flushed to disk and renamed over the old one, so a crash leaves the
// old or the new content. A new file gets `mode` (owner-only unless asked
// otherwise); an existing one keeps its bits unless told to take `mode`.
bool ReplaceFileContents(const std::string& path, std::string_view content, mode_t mode = 0600,
                         ExistingMode existing = ExistingMode::Keep);

std::optional<std::string> ReadWholeFile(const std::string& path);

// An exclusive flock(2) on the file a path names. Because replacements swap
// the file behind the path, the lock is only taken once the locked file is
// still the one the path names; otherwise it retries.
class ExclusiveFileLock {
  public:
    enum class Missing { Create, Fail };

    // Blocks until the lock is held. With Missing::Create an absent file is
    // created empty (owner-only) so that it can be locked.
    static std::optional<ExclusiveFileLock> Acquire(const std::string& path, Missing missing);

    // The content of the locked file.
    std::string ReadAll() const;

  private:
    explicit ExclusiveFileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace lumbra::platform
