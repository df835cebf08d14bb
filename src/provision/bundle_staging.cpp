#include "provision/bundle_staging.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "app/log_file.h"
#include "app/message_dialog.h"
#include "platform/file_system.h"
#include "platform/unique_fd.h"

namespace lumbra::provision {
namespace {

namespace fs = std::filesystem;

// Staging and retired folders carry these prefixes; both are hidden, and
// whatever a crashed installation left of them is removed by the next one.
constexpr char kStagingPrefix[] = ".bundle-staging-";
constexpr char kRetiredPrefix[] = ".bundle-retired-";

// Removes a folder tree without following links out of it.
void RemoveTree(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
    if (error) {
        app::LogLine("Could not remove %s: %s", path.c_str(), error.message().c_str());
    }
}

// A folder of an installation in progress is locked by it, so that the other
// program's installer, running at the same time, leaves it alone.
platform::UniqueFd LockFolder(const fs::path& folder, bool wait) {
    platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd && ::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        fd.reset();
    }
    return fd;
}

void RemoveLeftovers(const fs::path& data_folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(data_folder, error)) {
        const std::string name = entry.path().filename().string();
        if ((name.starts_with(kStagingPrefix) || name.starts_with(kRetiredPrefix)) &&
            LockFolder(entry.path(), false)) {
            RemoveTree(entry.path());
        }
    }
}

struct OwnFolder {
    fs::path path;
    platform::UniqueFd lock;
};

// A new owner-only folder "<data folder>/<prefix>XXXXXX", locked.
std::optional<OwnFolder> MakeFolder(const fs::path& data_folder, const char* prefix) {
    std::string pattern = (data_folder / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        app::LogLine("Could not create a folder in %s: errno %d", data_folder.c_str(), errno);
        return std::nullopt;
    }
    // Nobody else knows the name yet, so the lock is free.
    OwnFolder folder{fs::path(pattern), LockFolder(pattern, true)};
    return folder;
}

bool Rename(const fs::path& from, const fs::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        app::LogLine("Could not move %s to %s: errno %d", from.c_str(), to.c_str(), errno);
        return false;
    }
    return true;
}

struct Swap {
    fs::path target;
    fs::path retired;  // empty when nothing stood at the target before
};

// Puts every top-level entry of the staging folder in place. The entries
// already standing there move into `retired` first; when any step fails,
// the entries moved so far go back and the data folder is as it was.
bool PutInPlace(const fs::path& staging, const fs::path& data_folder, const fs::path& retired) {
    std::vector<fs::path> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(staging, error)) {
        names.push_back(entry.path().filename());
    }
    if (error) {
        return false;
    }
    std::vector<Swap> done;
    const auto roll_back = [&] {
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            Rename(it->target, staging / it->target.filename());
            if (!it->retired.empty()) {
                Rename(it->retired, it->target);
            }
        }
        return false;
    };
    for (const fs::path& name : names) {
        Swap swap{data_folder / name, {}};
        if (fs::symlink_status(swap.target, error).type() != fs::file_type::not_found) {
            swap.retired = retired / name;
            if (!Rename(swap.target, swap.retired)) {
                return roll_back();
            }
        }
        if (!Rename(staging / name, swap.target)) {
            if (!swap.retired.empty()) {
                Rename(swap.retired, swap.target);
            }
            return roll_back();
        }
        done.push_back(std::move(swap));
    }
    return true;
}

}  // namespace

int ExtractBundleStaged(ExtractionHost& host, const std::string& archive,
                        const std::string& data_folder) {
    const fs::path data(data_folder);
    std::optional<OwnFolder> staging;
    if (platform::CreateFolders(data_folder)) {
        RemoveLeftovers(data);
        staging = MakeFolder(data, kStagingPrefix);
    }
    if (!staging) {
        app::ShowMessageByKey("InstalledFailed", host.owner(), app::MB_ICONERROR);
        host.CloseWithResult(1);
        return 0;
    }
    int result = ExtractBundle(host, archive, staging->path.string());
    if (result == 1) {
        const auto retired = MakeFolder(data, kRetiredPrefix);
        if (!retired || !PutInPlace(staging->path, data, retired->path)) {
            app::ShowMessageByKey("InstalledFailed", host.owner(), app::MB_ICONERROR);
            host.CloseWithResult(1);
            result = 0;
        }
        if (retired) {
            RemoveTree(retired->path);
        }
    }
    RemoveTree(staging->path);
    return result;
}

}  // namespace lumbra::provision
