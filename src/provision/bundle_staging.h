#pragma once
// Installing a runtime bundle without ever leaving half of one in place. The
// archive unpacks into a fresh staging folder inside the data folder; only
// when every item is out does each folder the bundle owns ("plugin",
// "Edge") take the place of the folder of the same name, one rename each.
// Anything else at the top of the archive (a "Config.ini", a ".kestrune/",
// a "cd.dat") is never moved into the data folder. A Stop, a failed
// extraction or a crash leaves the previous installation as it was, so the
// marker files that say "installed" never belong to a bundle that is only
// partly there.

#include <string>
#include <string_view>
#include <vector>

#include "provision/archive_extract.h"

namespace lumbra::provision {

// The top-level folders a bundle may replace: "plugin" for plugin.7z, "Edge"
// for Edge.7z, both for plugin2.7z and for a bundle of any other name.
std::vector<std::string> FoldersOwnedBy(std::string_view bundle_name);

// ExtractBundle's contract (1 on success; 0 after its message and closing
// the dialog, or silently after a Stop), with the `owned` folders of the
// bundle put in place only on success. A failure to put them in place, or a
// bundle that brings none of them, shows "InstalledFailed".
int ExtractBundleStaged(ExtractionHost& host, const std::string& archive,
                        const std::string& data_folder, const std::vector<std::string>& owned);

}  // namespace lumbra::provision
