/*
 * Opens the resumable partial file for one artefact. It checks the digest, makes sure the
 * downloads folder exists and is private, and clears partial files that no download holds. It then
 * hands the file named after the digest to PartialFile::Open.
 */
#include "provision/partial_downloads.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/unique_fd.h"

namespace lumbra::provision {
namespace {

// Exactly 64 lowercase hex characters are accepted; since the digest becomes a file name, '/' and
// ".." cannot enter it.
bool IsDigest(const std::string& text) {
    if (text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// The folder, owner-only and our own, never a link.
bool MakeFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat info {};
    // An existing entry is accepted only when lstat shows a real directory owned by this user with
    // no group or other bits; mode 0755, for example, is refused.
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// Partial files of other artefacts or releases that nobody holds.
void RemoveOthers(const std::string& folder, const std::string& keep) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name == keep) {
            continue;
        }
        const platform::UniqueFd fd(
            ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        // A file that another process holds locked fails the non-blocking lock and is kept;
        // O_NONBLOCK keeps the open from waiting on a FIFO.
        if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            std::filesystem::remove(entry.path(), error);
        }
    }
}

}  // namespace

std::optional<PartialFile> OpenPartialDownload(const std::string& data_folder,
                                               const std::string& sha256) {
    const std::string folder = data_folder + "/" + kPartialDownloadsFolder;
    if (data_folder.empty() || !IsDigest(sha256) || !MakeFolder(folder)) {
        return std::nullopt;
    }
    const std::string name = sha256 + ".part";
    RemoveOthers(folder, name);
    return PartialFile::Open(folder + "/" + name);
}

}  // namespace lumbra::provision
