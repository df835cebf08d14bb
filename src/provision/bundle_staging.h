#pragma once
// Installing a runtime bundle without ever leaving half of one in place. The
// archive unpacks into a fresh staging folder inside the data folder; only
// when every item is out does each of its top-level entries ("plugin",
// "Edge") take the place of the entry of the same name, one rename each. A
// Stop, a failed extraction or a crash leaves the previous installation as
// it was, so the marker files that say "installed" never belong to a bundle
// that is only partly there.

#include <string>

#include "provision/archive_extract.h"

namespace lumbra::provision {

// ExtractBundle's contract (1 on success; 0 after its message and closing
// the dialog, or silently after a Stop), with the bundle put in place only on
// success. A failure to put it in place shows "InstalledFailed".
int ExtractBundleStaged(ExtractionHost& host, const std::string& archive,
                        const std::string& data_folder);

}  // namespace lumbra::provision
