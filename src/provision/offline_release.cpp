#include "provision/offline_release.h"

#include <filesystem>
#include <system_error>

#include "platform/registry_store.h"

namespace lumbra::provision {

std::string FindOfflineRelease(const app::AppContext& context) {
    if (context.program_folder.empty()) {
        return {};
    }
    const std::string folder = context.ProgramPath(kOfflineFolderName);
    std::error_code error;
    return std::filesystem::is_regular_file(folder + "/" + kReleaseManifestName, error)
               ? folder
               : std::string();
}

ManifestResult ReadOfflineReleaseManifest(const std::string& folder) {
    ManifestSource source{app::App().deployment.update_public_key,
                          platform::RegistryStore::ForCurrentUser(), app::App().program_folder};
    return ReadReleaseManifest(folder, source);
}

OfflineCopy CopyOfflineArtefact(const std::string& folder, const std::string& name,
                                const std::string& target, std::uint64_t size) {
    // Names come from the signed manifest; one that leaves the folder is
    // no artefact of it.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return OfflineCopy::Missing;
    }
    // A file of another size is not the artefact, however large: it is
    // refused before a byte is copied, so it cannot fill the disk first.
    std::error_code error;
    const std::string source = folder + "/" + name;
    if (!std::filesystem::is_regular_file(source, error)) {
        return OfflineCopy::Missing;
    }
    if (std::filesystem::file_size(source, error) != size || error) {
        return OfflineCopy::WrongSize;
    }
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing,
                               error);
    return error ? OfflineCopy::Missing : OfflineCopy::Copied;
}

}  // namespace lumbra::provision
