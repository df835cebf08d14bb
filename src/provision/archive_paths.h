#pragma once
// Rules for the paths an archive brings along: where an item may be written
// and where a link entry may point.

#include <string>
#include <string_view>
#include <vector>

namespace lumbra::provision {

// The names of a '/'-separated path, without empty and "." names.
std::vector<std::string_view> PathNames(std::string_view path);

// True when an archive item's path stays inside the output folder: not
// absolute and no ".." component.
bool IsSafeItemPath(const std::string& path);

// True when a link stored at `link_path` (an item path inside the output
// folder) with the text `target` leads to a place inside the output folder.
// The target must be relative; it may climb with leading ".." names as far
// as the output folder and then only descend. A ".." after a name is
// refused: the name may itself be a link, and the kernel climbs from where
// that link leads, not from where its text seems to stay.
bool IsLinkTargetInside(std::string_view link_path, std::string_view target);

}  // namespace lumbra::provision
