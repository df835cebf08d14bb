#include "provision/bundle_staging.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/log_file.h"
#include "app/message_dialog.h"
#include "platform/file_system.h"
#include "provision/private_folder.h"
#include "provision/release_manifest.h"

namespace lumbra::provision {
namespace {

namespace fs = std::filesystem;

// Staging and retired folders carry these prefixes; both are hidden, and
// whatever a crashed installation left of them is removed by the next one.
constexpr char kStagingPrefix[] = ".bundle-staging-";
constexpr char kRetiredPrefix[] = ".bundle-retired-";
constexpr char kPluginFolder[] = "plugin";
constexpr char kEdgeFolder[] = "Edge";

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

// The owned folders the staging folder holds, as real folders; every other
// top-level entry stays behind (and goes with the staging folder).
std::vector<std::string> FoldersToMove(const fs::path& staging,
                                       const std::vector<std::string>& owned) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(staging, error)) {
        const std::string name = entry.path().filename().string();
        const bool is_owned = std::find(owned.begin(), owned.end(), name) != owned.end();
        if (is_owned && entry.symlink_status(error).type() == fs::file_type::directory) {
            names.push_back(name);
        } else {
            app::LogLine("The bundle's top-level entry %s is not installed", name.c_str());
        }
    }
    return names;
}

// Puts the named entries of the staging folder in place. The entries
// already standing there move into `retired` first; when any step fails,
// the entries moved so far go back and the data folder is as it was.
bool PutInPlace(const fs::path& staging, const std::vector<std::string>& names,
                const fs::path& data_folder, const fs::path& retired) {
    std::vector<Swap> done;
    const auto roll_back = [&] {
        // Last swap first. Clang 14, which ./dev tidy parses with, cannot
        // read a reversed range view of this standard library, so the
        // iterators stay.
        // NOLINTNEXTLINE(modernize-loop-convert)
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            Rename(it->target, staging / it->target.filename());
            if (!it->retired.empty()) {
                Rename(it->retired, it->target);
            }
        }
        return false;
    };
    std::error_code error;
    for (const std::string& name : names) {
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

int Refuse(ExtractionHost& host) {
    app::ShowMessageByKey("InstalledFailed", host.owner(), app::MB_ICONERROR);
    host.CloseWithResult(1);
    return 0;
}

}  // namespace

std::vector<std::string> FoldersOwnedBy(std::string_view bundle_name) {
    if (bundle_name == artefact::kPluginBundle) {
        return {kPluginFolder};
    }
    if (bundle_name == artefact::kEdgeBundle) {
        return {kEdgeFolder};
    }
    return {kPluginFolder, kEdgeFolder};
}

int ExtractBundleStaged(ExtractionHost& host, const std::string& archive,
                        const std::string& data_folder, const std::vector<std::string>& owned) {
    std::optional<PrivateFolder> staging;
    if (platform::CreateFolders(data_folder)) {
        RemoveLeftovers(data_folder, kStagingPrefix);
        RemoveLeftovers(data_folder, kRetiredPrefix);
        staging = PrivateFolder::Create(data_folder, kStagingPrefix);
    }
    if (!staging) {
        return Refuse(host);
    }
    const int result = ExtractBundle(host, archive, staging->path());
    if (result != 1) {
        return result;
    }
    const std::vector<std::string> names = FoldersToMove(staging->path(), owned);
    if (names.empty()) {
        app::LogLine("%s brings none of the folders it may install", archive.c_str());
        return Refuse(host);
    }
    const auto retired = PrivateFolder::Create(data_folder, kRetiredPrefix);
    if (!retired || !PutInPlace(staging->path(), names, data_folder, retired->path())) {
        return Refuse(host);
    }
    return 1;
}

}  // namespace lumbra::provision
