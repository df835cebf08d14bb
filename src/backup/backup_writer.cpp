/*
 * Builds a backup of one profile as a zip held in memory, then writes it to the target in one
 * call. WriteBackup gathers the entries in order: the settings text, the accepted regular files of
 * the gateway state folder, a copy of the usage database made in the scratch folder, and, given a
 * passphrase, the sealed secrets. It checks their total size, puts a manifest with each entry's
 * size and SHA-256 at the front, zips everything with owner-only file modes and hands the bytes to
 * ReplaceFileContents. Any failure stops at once and leaves the reason in the outcome's problem.
 */
#include "backup/backup_writer.h"

#include <json/value.h>
#include <json/writer.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <vector>

#include "backup/backup_format.h"
#include "backup/digest.h"
#include "backup/secret_seal.h"
#include "backup/zip_handles.h"
#include "config/json_text.h"
#include "platform/atomic_file.h"
#include "platform/random_text.h"
#include "profiles/profile_list.h"
#include "profiles/setup_settings.h"
#include "profiles/usage_copy.h"

namespace lumbra::backup {
namespace {

namespace fs = std::filesystem;

// One archive member: its name inside the zip and its whole contents.
struct Entry {
    std::string name;
    std::string bytes;
};

// Current UTC time in the form YYYY-MM-DDTHH:MM:SSZ, which is 20 characters, so 32 bytes hold it
// with its terminator.
std::string UtcNow() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// kestrune.json refers to the keys by variable; a key that stands there in
// clear (written by hand, or by an old version) is left out of the copy, so
// the backup holds no secret outside the sealed entry.
std::string WithoutClearKeys(const std::string& text) {
    // Text that does not parse as a JSON object, or that has no models.providers object, is
    // returned as it came.
    std::optional<Json::Value> parsed = config::ParseJsonText(text);
    if (!parsed || !parsed->isObject()) {
        return text;
    }
    Json::Value& document = *parsed;
    Json::Value& providers = document["models"]["providers"];
    if (!providers.isObject()) {
        return text;
    }
    bool changed = false;
    for (const std::string& name : providers.getMemberNames()) {
        Json::Value& provider = providers[name];
        if (provider.isObject() && provider["apiKey"].isString()) {
            const std::string key = provider["apiKey"].asString();
            // An empty key, or one starting with "${" (a variable reference), stays as it is; any
            // other string is blanked.
            if (!key.empty() && !key.starts_with("${")) {
                provider["apiKey"] = "";
                changed = true;
            }
        }
    }
    // Unchanged input is returned byte for byte, keeping its layout; only a changed document is
    // written out again, with two-space indentation.
    if (!changed) {
        return text;
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    return Json::writeString(writer, document);
}

bool GatherGatewayFolder(const std::string& state_folder, const std::string& scratch,
                         std::vector<Entry>& entries, std::string& problem) {
    std::error_code error;
    // A missing state folder adds nothing and is not an error.
    if (!fs::is_directory(state_folder, error)) {
        return true;
    }
    fs::recursive_directory_iterator walk(state_folder, fs::directory_options::none, error);
    // The walk stops at the first error, and after the loop that error refuses the whole backup.
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const fs::file_status status = walk->symlink_status(error);
        if (error) {
            break;
        }
        // Links are never followed: one could lead out of the profile.
        if (!fs::is_regular_file(status)) {
            continue;
        }
        // Forward-slash path relative to the state folder, such as "sub/a.txt"; prefixed with
        // kGatewayPrefix, this becomes the entry name.
        const std::string relative = walk->path().lexically_relative(state_folder).generic_string();
        if (profiles::IsRunFile(relative)) {
            continue;
        }
        const std::string name = kGatewayPrefix + relative;
        if (!ValidEntryName(name)) {
            continue;  // a name no restore would accept
        }
        auto bytes = platform::ReadWholeFile(walk->path().string());
        if (!bytes) {
            problem = "the file " + relative + " cannot be read";
            return false;
        }
        // A single file over kMostEntryBytes refuses the whole backup rather than being skipped.
        if (bytes->size() > kMostEntryBytes) {
            problem = "the file " + relative + " is too large for a backup";
            return false;
        }
        // The size limit is checked before the keys are blanked, and the manifest's size and hash
        // are later taken from the blanked text.
        if (relative == "kestrune.json") {
            *bytes = WithoutClearKeys(*bytes);
        }
        entries.push_back({name, std::move(*bytes)});
    }
    if (error) {
        problem = "the folder " + state_folder + " cannot be read";
        return false;
    }
    // The usage record is read from a copy made by CopyUsageDatabase in the scratch folder, not
    // from the live file; the copy is removed right after reading, whether or not the read worked.
    const std::string usage = state_folder + "/" + profiles::kUsageFileName;
    if (fs::is_regular_file(usage, error)) {
        const std::string copy = scratch + "/usage-" + platform::RandomHex(6) + ".db";
        // CopyUsageDatabase fills in problem itself when it fails.
        if (!profiles::CopyUsageDatabase(usage, copy, &problem)) {
            return false;
        }
        auto bytes = platform::ReadWholeFile(copy);
        fs::remove(copy, error);
        if (!bytes) {
            problem = "the copy of the usage record cannot be read";
            return false;
        }
        entries.push_back(
            {std::string(kGatewayPrefix) + profiles::kUsageFileName, std::move(*bytes)});
    }
    return true;
}

// The manifest does not list itself, because it is built before it joins the entries; secrets
// records "sealed" or "left out".
std::string ManifestText(const BackupRequest& request, const std::vector<Entry>& entries,
                         bool sealed) {
    Json::Value manifest(Json::objectValue);
    manifest["format"] = kFormatVersion;
    manifest["product"] = kProductTag;
    manifest["version"] = request.product_version;
    manifest["created"] = UtcNow();
    manifest["secrets"] = sealed ? "sealed" : "left out";
    Json::Value& list = manifest["entries"] = Json::Value(Json::arrayValue);
    for (const Entry& entry : entries) {
        Json::Value item(Json::objectValue);
        item["name"] = entry.name;
        item["size"] = static_cast<Json::UInt64>(entry.bytes.size());
        item["sha256"] = Sha256Hex(entry.bytes);
        list.append(item);
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    return Json::writeString(writer, manifest);
}

std::optional<std::string> ZipBytes(const std::vector<Entry>& entries, std::string& problem) {
    zip_error_t error;
    zip_error_init(&error);
    // The archive is built in a growable libzip source held in memory, not in a file.
    ZipSource buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer) {
        problem = "the archive cannot be made";
        return std::nullopt;
    }
    // ZIP_TRUNCATE starts from an empty archive; error is released right after because nothing
    // reads it later.
    ZipArchive archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
    zip_error_fini(&error);
    if (!archive) {
        problem = "the archive cannot be made";
        return std::nullopt;
    }
    // The buffer outlives the archive, which writes into it on close.
    zip_source_keep(buffer.get());
    for (const Entry& entry : entries) {
        zip_source_t* data =
            zip_source_buffer(archive.get(), entry.bytes.data(), entry.bytes.size(), 0);
        const zip_int64_t index = data == nullptr ? -1
                                                  : zip_file_add(archive.get(), entry.name.c_str(),
                                                                 data, ZIP_FL_ENC_UTF_8);
        // When zip_file_add fails, the archive has not taken the source, so it is freed here.
        if (index < 0) {
            zip_source_free(data);
            problem = "the archive cannot take " + entry.name;
            return std::nullopt;
        }
        // 0100600 is the Unix regular-file type plus read and write for the owner only, shifted
        // into the upper 16 bits where the Unix external attributes hold the mode.
        zip_file_set_external_attributes(archive.get(), static_cast<zip_uint64_t>(index), 0,
                                         ZIP_OPSYS_UNIX, (0100600u) << 16);
    }
    // zip_close writes the whole archive into the buffer; on failure the error text still comes
    // from the open archive.
    if (zip_close(archive.get()) != 0) {
        problem = std::string("the archive cannot be written: ") + zip_strerror(archive.get());
        return std::nullopt;
    }
    (void)archive.release();  // closed
    // The size is found by seeking to the end of the written buffer; a negative tell gives an
    // empty string and then a failure below.
    if (zip_source_open(buffer.get()) < 0 || zip_source_seek(buffer.get(), 0, SEEK_END) < 0) {
        problem = "the archive cannot be read back";
        return std::nullopt;
    }
    const zip_int64_t size = zip_source_tell(buffer.get());
    std::string bytes(size < 0 ? 0 : static_cast<std::size_t>(size), '\0');
    zip_source_seek(buffer.get(), 0, SEEK_SET);
    const zip_int64_t read = zip_source_read(buffer.get(), bytes.data(), bytes.size());
    zip_source_close(buffer.get());
    if (size < 0 || read != size) {
        problem = "the archive cannot be read back";
        return std::nullopt;
    }
    return bytes;
}

// Compact JSON object mapping each secret's name to its value; this is the plain text that Seal
// encrypts.
std::string SecretsText(const std::map<std::string, std::string>& secrets) {
    Json::Value object(Json::objectValue);
    for (const auto& [name, value] : secrets) {
        object[name] = value;
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, object);
}

}  // namespace

BackupOutcome WriteBackup(const BackupRequest& request, const std::string& target) {
    BackupOutcome outcome;
    if (request.profile.root.empty()) {
        outcome.problem = "there is no profile to back up";
        return outcome;
    }
    std::vector<Entry> entries;
    // The settings are read and turned back into text, not copied from the file as they stand.
    entries.push_back({kSettingsEntry, profiles::SetupSettingsText(profiles::ReadSetupSettings(
                                           request.profile.settings_file))});
    if (!GatherGatewayFolder(request.profile.state_folder, request.scratch_folder, entries,
                             outcome.problem)) {
        return outcome;
    }
    // Without a passphrase no secrets entry is added, and the manifest says "left out".
    if (request.passphrase) {
        std::string plain = SecretsText(request.secrets);
        auto sealed = Seal(plain, *request.passphrase);
        // The plain JSON is overwritten with zeros whether or not sealing worked.
        std::fill(plain.begin(), plain.end(), '\0');
        if (!sealed) {
            outcome.problem = "the secrets cannot be sealed";
            return outcome;
        }
        entries.push_back({kSecretsEntry, std::move(*sealed)});
        outcome.secrets_sealed = true;
    }
    // The total counts every entry but the manifest, which is added after this check.
    std::uint64_t total = 0;
    for (const Entry& entry : entries) {
        total += entry.bytes.size();
    }
    if (total > kMostTotalBytes) {
        outcome.problem = "the profile is too large for a backup";
        return outcome;
    }
    const std::string manifest = ManifestText(request, entries, outcome.secrets_sealed);
    entries.insert(entries.begin(), Entry{kManifestEntry, manifest});
    const auto bytes = ZipBytes(entries, outcome.problem);
    if (!bytes) {
        return outcome;
    }
    // Replace lets an existing target be overwritten; the file gets mode 0600.
    if (!platform::ReplaceFileContents(target, *bytes, 0600, platform::ExistingMode::Replace)) {
        outcome.problem = "the file " + target + " cannot be written";
        return outcome;
    }
    outcome.written = true;
    // This count includes the manifest, so a profile with only settings counts 2.
    outcome.entries = entries.size();
    return outcome;
}

}  // namespace lumbra::backup
