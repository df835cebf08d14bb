#pragma once
// A download kept between attempts and runs of the program, so that an
// interrupted transfer continues where it stopped instead of from zero.
// Owner-only, never followed through a link, and locked while open: the
// other program, downloading at the same time, gets no second writer.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace lumbra::provision {

class PartialFile {
  public:
    // The file at `path`, created when missing; nothing when it cannot be
    // opened safely or another download holds it.
    static std::optional<PartialFile> Open(const std::string& path);

    std::uint64_t Size() const;
    // Appends all bytes; false when the disk refused some.
    bool Write(const char* data, std::size_t size);
    // Empties the file, for a download that starts over.
    bool Restart();
    bool Flush();
    const std::string& path() const { return path_; }

  private:
    PartialFile(platform::UniqueFd fd, std::string path)
        : fd_(std::move(fd)), path_(std::move(path)) {}

    platform::UniqueFd fd_;
    std::string path_;
};

}  // namespace lumbra::provision
