#pragma once
// The folder an archive unpacks into. Everything below it is reached one
// name at a time from a descriptor of the folder, never following a
// symbolic link: a link that already sits there (left by an earlier
// installation, or planted by a program that may write into the folder)
// cannot lead a write, a removal or a mode change outside.

#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace lumbra::provision {

class OutputFolder {
  public:
    enum class Status {
        kOpened,
        kLinkInTheWay,  // a name on the way is a symbolic link
        kFailed,        // missing (and not to be created), not a folder, or refused by the system
    };
    struct Opened {
        Status status = Status::kFailed;
        platform::UniqueFd fd;
    };

    // `path` is the caller's own folder and is taken as it is, links
    // included; it is created, with its parents, when first needed.
    explicit OutputFolder(std::string path) : path_(std::move(path)) {}

    // The folder at `relative` ('/'-separated, without ".."; empty is the
    // output folder itself), with the missing folders on the way created
    // when `create` is set.
    Opened OpenFolder(std::string_view relative, bool create);

  private:
    std::string path_;
    platform::UniqueFd root_;
};

}  // namespace lumbra::provision
