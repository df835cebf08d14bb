/*
 * Splits '/'-separated archive paths into names and judges them. An item path is refused when it
 * is absolute or holds "..". A link target is walked name by name, and each leading ".." uses up
 * one level of the link's folder depth. PathNames drops empty and "." names, so "a//./b" counts as
 * "a/b".
 */
#include "provision/archive_paths.h"

namespace lumbra::provision {

std::vector<std::string_view> PathNames(std::string_view path) {
    std::vector<std::string_view> names;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view name = path.substr(0, slash);
        if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        path.remove_prefix(slash + 1);
    }
    return names;
}

bool IsSafeItemPath(const std::string& path) {
    if (path.empty() || path.front() == '/') {
        return false;
    }
    for (const std::string_view name : PathNames(path)) {
        if (name == "..") {
            return false;
        }
    }
    return true;
}

bool IsLinkTargetInside(std::string_view link_path, std::string_view target) {
    if (target.empty() || target.front() == '/') {
        return false;
    }
    // How deep the link's own folder lies below the output folder.
    std::size_t depth = PathNames(link_path).size();
    // A link path with no names, such as "" or "./", has no place to climb from and is refused.
    if (depth == 0) {
        return false;
    }
    // The link's own name is not a folder. For "a/b/l" the depth becomes 2, so "../../x" reaches
    // the output folder, while "../../../x" and "x/../y" are refused.
    --depth;
    bool descending = false;
    for (const std::string_view name : PathNames(target)) {
        if (name != "..") {
            descending = true;
        } else if (descending || depth == 0) {
            return false;
        } else {
            --depth;
        }
    }
    return true;
}

}  // namespace lumbra::provision
