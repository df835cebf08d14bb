/*
 * Asks statvfs for the space left to unprivileged writers, walking up the path until an existing
 * folder answers.
 */
#include "provision/disk_space.h"

#include <sys/statvfs.h>

#include <cerrno>

namespace lumbra::provision {

std::optional<std::uint64_t> AvailableBytes(const std::string& folder) {
    std::string path = folder.empty() ? std::string(".") : folder;
    for (;;) {
        struct statvfs info {};
        if (::statvfs(path.c_str(), &info) == 0) {
            return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
        }
        // Only a missing path is walked up. For example, "/data/new/sub/" is tried as
        // "/data/new/sub", then "/data/new", and a bare relative name falls back to ".".
        if (errno != ENOENT || path == "." || path == "/") {
            return std::nullopt;
        }
        while (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
        const auto slash = path.rfind('/');
        if (slash == std::string::npos) {
            path = ".";
        } else if (slash == 0) {
            path = "/";
        } else {
            path.resize(slash);
        }
    }
}

}  // namespace lumbra::provision
