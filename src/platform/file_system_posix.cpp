/*
 * POSIX forms of the file-system queries: access for existence, lstat for attributes, mkdir on
 * each path prefix for folders, and the /proc/self/exe link for the program path.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/file_system.h"

namespace lumbra::platform {

bool PathExists(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), F_OK) == 0;
}

bool PathAttributesReadable(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

bool CreateFolders(const std::string& path, unsigned mode) {
    if (path.empty()) {
        return false;
    }
    // mkdir runs on each prefix that ends before a '/' and on the whole path: for "/a/b" that is
    // "/a", then "/a/b"; pos starts at 1, so the root alone is never passed.
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') {
            continue;
        }
        const std::string prefix = path.substr(0, pos);
        if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
            return false;
        }
    }
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string RunningProgramFile() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace lumbra::platform
