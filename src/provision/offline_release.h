#pragma once
// Installing without a network: a folder (on a USB stick, say) holding the
// release manifest, its signature and the bundles. Its contents count
// exactly as a download does: the manifest must verify against the
// deployment's release key and must not be older than one accepted before,
// and each bundle must match it.

#include <cstdint>
#include <string>

#include "app/app_context.h"
#include "provision/release_manifest.h"

namespace lumbra::provision {

// The folder beside the program that is used without asking:
// "<program folder>/offline".
inline constexpr char kOfflineFolderName[] = "offline";

// The offline folder beside the program when it holds a release manifest;
// "" otherwise.
std::string FindOfflineRelease(const app::AppContext& context);

// The folder's manifest, checked as FetchCurrentReleaseManifest checks a
// downloaded one.
ManifestResult ReadOfflineReleaseManifest(const std::string& folder);

enum class OfflineCopy { Copied, Missing, WrongSize };

// Copies the artefact `name` of the folder to `target` when the file there
// has the manifest's `size`.
OfflineCopy CopyOfflineArtefact(const std::string& folder, const std::string& name,
                                const std::string& target, std::uint64_t size);

}  // namespace lumbra::provision
