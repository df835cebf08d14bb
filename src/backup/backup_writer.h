#pragma once
// Writes one profile into a backup file (backup_format.h): the file appears
// whole or not at all (written beside its place, then renamed over it) and
// is owner-only.

#include <map>
#include <optional>
#include <string>

#include "profiles/profile_paths.h"

namespace lumbra::backup {

struct BackupRequest {
    profiles::ProfilePaths profile;
    std::string product_version;  // "1.0.5.0"
    // The secrets to seal under `passphrase`; left out without one.
    std::map<std::string, std::string> secrets;
    std::optional<std::string> passphrase;
    // Where the usage record's copy is made: an owner-only folder.
    std::string scratch_folder;
};

struct BackupOutcome {
    bool written = false;
    std::string problem;  // why not, for the log and the command line
    std::size_t entries = 0;
    bool secrets_sealed = false;
};

BackupOutcome WriteBackup(const BackupRequest& request, const std::string& target);

}  // namespace lumbra::backup
