#pragma once
// Downloads of artefacts that count only when they match the signed release
// manifest (the catalog, and whatever else is replaced as one file). The
// bytes arrive in a private folder of the data folder; only a file that
// matches its manifest entry takes the place of the target, in one rename,
// so a refused or broken download leaves the previous file as it was.

#include <string>
#include <string_view>

#include "provision/download_callback.h"
#include "provision/release_manifest.h"

namespace lumbra::provision {

// True when `target` now holds the artefact `name` of the manifest, fetched
// from `url`. `target` must lie in `data_folder`. Failures are logged; the
// private folder and the downloaded bytes never stay behind.
bool DownloadVerifiedArtefact(const ReleaseManifest& manifest, std::string_view name,
                              const std::string& url, const std::string& data_folder,
                              const std::string& target, IDownLoadCallBack* callback);

}  // namespace lumbra::provision
