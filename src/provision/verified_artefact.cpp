/*
 * Fetches an artefact listed in the release manifest into a fresh private folder under the data
 * folder, checks it against its manifest entry, and only then renames it over the target. Each
 * step that fails logs why and returns false before the target is touched.
 */
#include "provision/verified_artefact.h"

#include <cerrno>
#include <cstdio>
#include <optional>

#include "app/log_file.h"
#include "platform/file_system.h"
#include "provision/file_downloader.h"
#include "provision/private_folder.h"

namespace lumbra::provision {
namespace {

// Prefix of the private download folders. Leftover folders with this prefix are cleared before a
// new one is made.
constexpr char kDownloadPrefix[] = ".artefact-download-";

}  // namespace

bool DownloadVerifiedArtefact(const ReleaseManifest& manifest, std::string_view name,
                              const std::string& url, const std::string& data_folder,
                              const std::string& target, IDownLoadCallBack* callback) {
    const std::string artefact(name);
    // Refused before any network traffic when the manifest has no entry to check the bytes
    // against.
    if (manifest.Find(name) == nullptr) {
        app::LogLine("%s was not fetched: the release does not list %s", url.c_str(),
                     artefact.c_str());
        return false;
    }
    std::optional<PrivateFolder> folder;
    // folder stays empty when the data folder cannot be created or the private folder cannot be
    // made, and that ends the call.
    if (platform::CreateFolders(data_folder)) {
        RemoveLeftovers(data_folder, kDownloadPrefix);
        folder = PrivateFolder::Create(data_folder, kDownloadPrefix);
    }
    if (!folder) {
        return false;
    }
    const std::string file = folder->path() + "/artefact";
    CFileDownloader downloader(0, callback);
    // S_OK is the only result that counts as a download.
    if (downloader.DownloadFile(url, file, CreationDisposition::CreateAlways) != S_OK) {
        app::LogLine("%s could not be downloaded; %s stays as it was", url.c_str(), target.c_str());
        return false;
    }
    if (const ArtefactCheck check = CheckArtefactFile(manifest, name, file);
        check != ArtefactCheck::Matches) {
        app::LogLine("%s %s; %s stays as it was", url.c_str(), ArtefactCheckText(check),
                     target.c_str());
        return false;
    }
    // The private folder lies in the data folder, which must hold the target, so the rename stays
    // on one file system and replaces an existing target in one step.
    if (std::rename(file.c_str(), target.c_str()) != 0) {
        app::LogLine("Could not move %s to %s: errno %d", file.c_str(), target.c_str(), errno);
        return false;
    }
    return true;
}

}  // namespace lumbra::provision
