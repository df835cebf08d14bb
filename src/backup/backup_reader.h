#pragma once
// Reads and checks a backup file whole before anything of it is used: the
// archive's own consistency, every entry's name (backup_format.h), kind (no
// links, no folders) and size, the manifest (format, product) and every
// entry's SHA-256 against it, no entry missing or added, and the sealed
// secrets under the passphrase. Any failure refuses the whole file, with
// the reason.

#include <map>
#include <optional>
#include <string>

namespace lumbra::backup {

enum class Refusal {
    kNone,
    kUnreadable,       // the file cannot be read, or is larger than any backup
    kNotABackup,       // not a zip archive of ours, or damaged or cut short
    kNewerFormat,      // made by a newer version than this one reads
    kForeign,          // another product's archive
    kBadEntry,         // an entry name, kind or size that is not allowed
    kHashMismatch,     // an entry differs from what the manifest says
    kWrongPassphrase,  // the secrets do not open with the passphrase
};

struct VerifiedBackup {
    Refusal refusal = Refusal::kNone;
    std::string problem;  // the reason, in words, when refused
    std::string version;  // of the program that wrote it
    std::string created;
    int format = 0;
    bool secrets_sealed = false;  // the backup holds sealed secrets
    bool secrets_opened = false;  // and they were opened with the passphrase
    std::string settings;         // settings.ini
    // "gateway/..." entries without the prefix, and their bytes.
    std::map<std::string, std::string> gateway_files;
    std::map<std::string, std::string> secrets;

    bool ok() const { return refusal == Refusal::kNone; }
    // The keys must be entered again after a restore of this backup.
    bool keys_needed() const { return !secrets_opened; }
};

// Without a passphrase, sealed secrets are left closed (and the restore asks
// for the keys); with one, they must open.
VerifiedBackup ReadBackup(const std::string& path, const std::optional<std::string>& passphrase);

}  // namespace lumbra::backup
