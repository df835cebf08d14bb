#pragma once
// Folders only their owner can reach, made inside a parent folder that other
// users may share (the all-users data folder) or that only we should own
// (the runtime folder).
//
// The checks are made on open folders, not on paths, so a link or a folder
// put in place by someone else between two steps is seen.

#include <optional>
#include <string>

namespace lumbra::platform {

// "<parent>/<name>", made 0700 when missing. Nothing when:
//  - the parent is not a folder owned by root or by the current user, or
//    other users may write to it without its sticky bit (they could swap the
//    folder after the check);
//  - "<parent>/<name>" exists as anything but a folder of the current user
//    (a symbolic link included).
// An existing folder of ours that others may enter is narrowed to 0700.
std::optional<std::string> OwnerOnlyFolder(const std::string& parent, const std::string& name);

}  // namespace lumbra::platform
