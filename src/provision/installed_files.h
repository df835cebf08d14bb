#pragma once
// What an installation put into the data folder: for each runtime bundle a
// record of every file of the folders it owns with its SHA-256, written
// owner-only when the bundle was checked against the signed release manifest
// and put in place. The repair command compares the disk with it.

#include <string>
#include <vector>

namespace lumbra::provision {

// "<data folder>/.installed/<bundle>.json".
std::string InstalledRecordFile(const std::string& data_folder, const std::string& bundle);

// Records the files under the `owned` folders of the data folder as they
// are now, and the folders themselves. False when the record cannot be
// written.
bool RecordInstalledFiles(const std::string& data_folder, const std::string& bundle,
                          const std::vector<std::string>& owned);

struct InstalledDifference {
    std::string bundle;
    std::vector<std::string> changed;  // paths relative to the data folder
    std::vector<std::string> missing;
    // Files in the bundle's folders that it did not install (its own logs
    // and Python's byte-code caches aside): a planted module is found too.
    std::vector<std::string> added;
};

struct InstalledCheck {
    bool recorded = false;                         // at least one bundle has a record
    std::size_t checked = 0;                       // recorded files compared with the disk
    std::vector<InstalledDifference> differences;  // only bundles that differ

    std::size_t Count() const;
};

// Compares every recorded bundle with the disk. A recorded path that would
// lead out of the data folder (absolute, or through "..") is not looked at:
// the record is only ever about the data folder.
InstalledCheck CheckInstalledFiles(const std::string& data_folder);

}  // namespace lumbra::provision
