#pragma once
// Restores a verified backup (backup_reader.h). A restore never overwrites:
// it becomes a new profile named after the backup, or, into a data folder
// that holds no setup yet, the first profile. A new profile is unpacked into
// a staging folder and moved into place only when complete.

#include <string>
#include <string_view>

#include "backup/backup_reader.h"

namespace lumbra::backup {

struct RestoreOutcome {
    bool restored = false;
    std::string problem;
    std::string profile_id;
    std::string profile_name;
    bool first_profile = false;  // the data folder had no setup: it is the first
    bool keys_needed = false;    // the keys must be entered again
};

// Whether the data folder holds no setup at all: only the first profile,
// and that one without gateway configuration, conversations or usage.
bool HoldsNoSetup(const std::string& data_folder);

// "name" for ".../name.lkbackup".
std::string ProfileNameOf(const std::string& backup_file);

RestoreOutcome RestoreBackup(const std::string& data_folder, const VerifiedBackup& backup,
                             std::string_view name);

}  // namespace lumbra::backup
