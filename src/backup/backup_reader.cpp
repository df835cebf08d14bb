/*
 * Reads a backup file wholly into memory, opens it as a zip and checks it in stages, each failure
 * returning a VerifiedBackup that carries only a refusal kind and a message: file size and entry
 * count, each entry's name, type, size and uniqueness, then the manifest's product and format,
 * each listed entry's size and SHA-256, and that the manifest names every other entry. Only after
 * all of this are the gateway files and settings moved into the result. The secrets are unsealed
 * last, and only when both a sealed entry and a passphrase are there; nothing on disk is changed.
 */
#include "backup/backup_reader.h"

#include <json/value.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "backup/backup_format.h"
#include "backup/digest.h"
#include "backup/secret_seal.h"
#include "backup/zip_handles.h"
#include "config/json_text.h"
#include "platform/atomic_file.h"

namespace lumbra::backup {
namespace {

VerifiedBackup Refused(Refusal refusal, std::string problem) {
    VerifiedBackup refused;
    refused.refusal = refusal;
    refused.problem = std::move(problem);
    return refused;
}

// The entry's bytes, never more than its recorded size and the bound;
// libzip checks the CRC once the entry is read to its end.
std::optional<std::string> ReadEntry(zip_t* archive, zip_uint64_t index, zip_uint64_t size) {
    // ZipFile closes the opened entry on every return.
    ZipFile file(zip_fopen_index(archive, index, 0));
    if (!file) {
        return std::nullopt;
    }
    // Sized from the recorded size, which the caller has already held to its bound, so a false
    // size cannot make this allocate more.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    zip_uint64_t done = 0;
    while (done < size) {
        const zip_int64_t got = zip_fread(file.get(), bytes.data() + done, size - done);
        // Zero before the size is reached means the entry is shorter than recorded; a negative
        // value is a read or decompression error; both are treated as damage.
        if (got <= 0) {
            return std::nullopt;
        }
        done += static_cast<zip_uint64_t>(got);
    }
    char extra = 0;
    // Past the recorded size a read must return 0, the end; one more byte, or a CRC error found at
    // the end, refuses the entry.
    if (zip_fread(file.get(), &extra, 1) != 0) {
        return std::nullopt;  // longer than it says, or a CRC failure at the end
    }
    return bytes;
}

}  // namespace

VerifiedBackup ReadBackup(const std::string& path, const std::optional<std::string>& passphrase) {
    std::error_code error;
    // The size is checked before reading, so a file above kMostFileBytes is never loaded.
    const auto file_size = std::filesystem::file_size(path, error);
    if (error) {
        return Refused(Refusal::kUnreadable, "the file " + path + " cannot be read");
    }
    if (file_size > kMostFileBytes) {
        return Refused(Refusal::kUnreadable, "the file is larger than any backup");
    }
    const auto whole = platform::ReadWholeFile(path);
    if (!whole) {
        return Refused(Refusal::kUnreadable, "the file " + path + " cannot be read");
    }
    zip_error_t zip_error;
    zip_error_init(&zip_error);
    // The source reads from `whole`, which lives until the function returns; the 0 flag tells
    // libzip not to free that buffer.
    ZipSource source(zip_source_buffer_create(whole->data(), whole->size(), 0, &zip_error));
    ZipArchive archive(
        source ? zip_open_from_source(source.get(), ZIP_RDONLY | ZIP_CHECKCONS, &zip_error)
               : nullptr);
    zip_error_fini(&zip_error);
    if (!archive) {
        return Refused(Refusal::kNotABackup,
                       "the file is not a backup, or it is damaged or cut short");
    }
    (void)source.release();  // the archive owns it now
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // A negative count is libzip's error value.
    if (count < 0 || static_cast<zip_uint64_t>(count) > kMostEntries) {
        return Refused(Refusal::kBadEntry, "the backup holds more entries than any backup");
    }
    std::map<std::string, std::string> contents;
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        // Name and size are both required, since every check below uses them.
        if (zip_stat_index(archive.get(), index, 0, &stat) != 0 ||
            (stat.valid & (ZIP_STAT_NAME | ZIP_STAT_SIZE)) != (ZIP_STAT_NAME | ZIP_STAT_SIZE)) {
            return Refused(Refusal::kNotABackup, "an entry of the backup cannot be read");
        }
        const std::string name = stat.name;
        if (!ValidEntryName(name)) {
            return Refused(Refusal::kBadEntry,
                           "the backup holds an entry with a name that is not allowed: " + name);
        }
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive.get(), index, 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX) {
            // For Unix archives the upper 16 bits hold the file mode; a symbolic link (type
            // 0120000) fails S_ISREG and is refused, a mode of 0 is let through, and attributes
            // from other systems are not checked.
            const mode_t mode = attributes >> 16;
            if (mode != 0 && !S_ISREG(mode)) {
                return Refused(Refusal::kBadEntry,
                               "the backup holds an entry that is not a plain file: " + name);
            }
        }
        // The manifest may be up to 16 MiB, every other entry up to 512 MiB.
        const std::uint64_t limit = name == kManifestEntry ? kMostManifestBytes : kMostEntryBytes;
        // Recorded sizes are summed before any entry is read, so three 400 MiB entries stop at the
        // third (1200 MiB above 1024 MiB) without reading it.
        total += stat.size;
        if (stat.size > limit || total > kMostTotalBytes) {
            return Refused(Refusal::kBadEntry,
                           "the backup holds an entry larger than allowed: " + name);
        }
        // A name seen twice is refused before its second copy is read.
        if (contents.contains(name)) {
            return Refused(Refusal::kBadEntry, "the backup holds an entry twice: " + name);
        }
        auto bytes = ReadEntry(archive.get(), index, stat.size);
        if (!bytes) {
            return Refused(Refusal::kNotABackup, "the entry " + name + " is damaged");
        }
        contents.emplace(name, std::move(*bytes));
    }
    const auto manifest_entry = contents.find(kManifestEntry);
    if (manifest_entry == contents.end()) {
        return Refused(Refusal::kNotABackup, "the file holds no backup manifest");
    }
    // The format must be an integer and the entries an array before any field below is used.
    const std::optional<Json::Value> manifest = config::ParseJsonText(manifest_entry->second);
    if (!manifest || !manifest->isObject() || !(*manifest)["format"].isInt() ||
        !(*manifest)["entries"].isArray()) {
        return Refused(Refusal::kNotABackup, "the backup's manifest is damaged");
    }
    if ((*manifest)["product"].asString() != kProductTag) {
        return Refused(Refusal::kForeign, "the file is a backup of another product");
    }
    VerifiedBackup verified;
    verified.format = (*manifest)["format"].asInt();
    verified.version = (*manifest)["version"].asString();
    verified.created = (*manifest)["created"].asString();
    // A newer format gets its own refusal kind; a format below 1 is treated as damage, checked
    // only after the newer case.
    if (verified.format > kFormatVersion) {
        return Refused(Refusal::kNewerFormat, "the backup was made by a newer version (" +
                                                  verified.version +
                                                  "); this version reads backups of format " +
                                                  std::to_string(kFormatVersion) + " and older");
    }
    if (verified.format < 1) {
        return Refused(Refusal::kNotABackup, "the backup's manifest is damaged");
    }
    std::set<std::string> listed;
    // Each listed name must be present, listed once and not be the manifest itself; a name listed
    // twice is reported as lacking, under the same kind as a missing one.
    for (const Json::Value& item : (*manifest)["entries"]) {
        if (!item.isObject() || !item["name"].isString() || !item["sha256"].isString() ||
            !item["size"].isUInt64()) {
            return Refused(Refusal::kNotABackup, "the backup's manifest is damaged");
        }
        const std::string name = item["name"].asString();
        const auto found = contents.find(name);
        if (name == kManifestEntry || found == contents.end() || !listed.insert(name).second) {
            return Refused(Refusal::kHashMismatch, "the backup lacks the entry " + name);
        }
        // The size is compared first, so a wrong size refuses the entry without hashing it.
        if (found->second.size() != item["size"].asUInt64() ||
            Sha256Hex(found->second) != item["sha256"].asString()) {
            return Refused(Refusal::kHashMismatch, "the entry " + name + " has been changed");
        }
    }
    // Every listed name is a distinct entry other than the manifest, so the count must be one less
    // than the entries; with a manifest, settings and two gateway files, 3 names must be listed,
    // and an unlisted fifth entry is refused.
    if (listed.size() + 1 != contents.size()) {
        return Refused(Refusal::kHashMismatch,
                       "the backup holds entries its manifest does not name");
    }
    // Only gateway entries and settings.ini are moved out; the secrets entry stays in `contents`
    // for the lookup below. Gateway names lose their prefix, so "gateway/kestrune.json" becomes
    // "kestrune.json".
    for (auto& [name, bytes] : contents) {
        if (name.starts_with(kGatewayPrefix)) {
            verified.gateway_files.emplace(name.substr(std::string_view(kGatewayPrefix).size()),
                                           std::move(bytes));
        } else if (name == kSettingsEntry) {
            verified.settings = std::move(bytes);
        }
    }
    const auto sealed = contents.find(kSecretsEntry);
    verified.secrets_sealed = sealed != contents.end();
    // Sealed secrets without a passphrase are no error: secrets_sealed is set and secrets_opened
    // stays false.
    if (verified.secrets_sealed && passphrase) {
        Opened opened = Unseal(sealed->second, *passphrase);
        if (opened.failure != OpenFailure::kNone) {
            return Refused(Refusal::kWrongPassphrase,
                           opened.failure == OpenFailure::kDamaged
                               ? "the backup's secrets are damaged"
                               : "the passphrase does not open the backup's secrets");
        }
        const std::optional<Json::Value> secrets = config::ParseJsonText(opened.plain);
        // The plaintext buffer is overwritten as soon as it has been parsed.
        std::fill(opened.plain.begin(), opened.plain.end(), '\0');
        if (!secrets || !secrets->isObject()) {
            return Refused(Refusal::kNotABackup, "the backup's secrets are damaged");
        }
        // Members whose value is not a string are skipped without refusing the backup.
        for (const std::string& name : secrets->getMemberNames()) {
            if ((*secrets)[name].isString()) {
                verified.secrets[name] = (*secrets)[name].asString();
            }
        }
        verified.secrets_opened = true;
    }
    return verified;
}

}  // namespace lumbra::backup
