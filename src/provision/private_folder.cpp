/*
 * Creates, locks and removes private temporary folders. Create makes the folder with mkdtemp and
 * holds an flock on its descriptor for as long as the object lives. RemoveLeftovers tries a
 * non-blocking lock on each matching folder and removes only the folders whose lock it gets. The
 * destructor and move assignment remove the tree when the path is not empty.
 */
#include "provision/private_folder.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/log_file.h"

namespace lumbra::provision {
namespace {

namespace fs = std::filesystem;

platform::UniqueFd LockFolder(const std::string& folder, bool wait) {
    platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // With wait the call blocks until the lock is free. Without it a held lock fails at once and
    // the descriptor is dropped, so an empty result means the folder is busy or could not be
    // opened.
    if (fd && ::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        fd.reset();
    }
    return fd;
}

}  // namespace

std::optional<PrivateFolder> PrivateFolder::Create(const std::string& parent, const char* prefix) {
    // mkdtemp makes the folder 0700 under a name of its own choosing, so no
    // other user can have put anything in its place.
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        app::LogLine("Could not create a folder in %s: errno %d", parent.c_str(), errno);
        return std::nullopt;
    }
    // Nobody else knows the name yet, so the lock is free.
    platform::UniqueFd lock = LockFolder(pattern, true);
    return PrivateFolder(std::move(pattern), std::move(lock));
}

PrivateFolder::PrivateFolder(std::string path, platform::UniqueFd lock)
    : path_(std::move(path)), lock_(std::move(lock)) {}

// The exchange leaves the moved-from path empty, so that object's destructor removes nothing.
PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
    if (this != &other) {
        if (!path_.empty()) {
            RemoveTree(path_);
        }
        path_ = std::exchange(other.path_, {});
        lock_ = std::move(other.lock_);
    }
    return *this;
}

PrivateFolder::~PrivateFolder() {
    if (!path_.empty()) {
        RemoveTree(path_);
    }
}

void RemoveLeftovers(const std::string& parent, const char* prefix) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(parent, error)) {
        const std::string name = entry.path().filename().string();
        // The descriptor returned by LockFolder is a temporary that is closed once the condition
        // is evaluated, which releases its lock before RemoveTree runs.
        if (name.starts_with(prefix) && LockFolder(entry.path().string(), false)) {
            RemoveTree(entry.path().string());
        }
    }
}

void RemoveTree(const std::string& path) {
    std::error_code error;
    fs::remove_all(path, error);
    if (error) {
        app::LogLine("Could not remove %s: %s", path.c_str(), error.message().c_str());
    }
}

}  // namespace lumbra::provision
