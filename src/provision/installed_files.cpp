/*
 * Writes and checks per-bundle records of installed files. RecordInstalledFiles walks each owned
 * folder under the data folder and hashes every regular file that is not a link with FileSha256.
 * It stores the hashes, keyed by data-folder-relative paths with forward slashes, together with
 * the folder list, as one compact JSON object in the .installed folder. CheckInstalledFiles later
 * reads every .json record there, hashes each recorded path again and lists missing and changed
 * files. It then walks the recorded folders once more to list files the record does not name.
 * Every path taken from a record must first pass StaysInDataFolder.
 */
#include "provision/installed_files.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/file_system.h"
#include "provision/release_manifest.h"

namespace lumbra::provision {

namespace fs = std::filesystem;

namespace {

constexpr char kRecordFolder[] = ".installed";
constexpr char kRecordSuffix[] = ".json";

// Yields nothing when the file cannot be read, is not JSON, or has no object under "files", so
// CheckInstalledFiles skips such a record entirely instead of reporting its files.
std::optional<Json::Value> ReadRecord(const std::string& file) {
    const auto text = platform::ReadWholeFile(file);
    if (!text) {
        return std::nullopt;
    }
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(*text);
    if (!Json::parseFromStream(builder, in, &value, &errors) || !value.isObject() ||
        !value["files"].isObject()) {
        return std::nullopt;
    }
    return value;
}

// A relative path of plain names below the data folder.
bool StaysInDataFolder(const std::string& path) {
    const fs::path relative(path);
    // Empty text, absolute paths and paths with a root name fail before any part is looked at;
    // "/etc/x" returns false here.
    if (path.empty() || relative.is_absolute() || relative.has_root_name()) {
        return false;
    }
    // Any "." or ".." part fails the test, so "lib/../../x" is refused although it has no root;
    // the test looks only at the text and resolves no links.
    for (const fs::path& part : relative) {
        if (part == ".." || part == ".") {
            return false;
        }
    }
    return true;
}

// What the runtime itself writes into the bundle's folders: the gateway's
// output and Python's byte-code caches.
bool WrittenByTheRuntime(const fs::path& relative) {
    const std::string name = relative.filename().string();
    // Matching is by file name at any depth of the bundle's folders: "a/b/x.pyc" counts, and so
    // does a file with either of the two listed names in any folder.
    if (name == "kestrune.dat" || name == "kestrune.previous.dat" || name.ends_with(".pyc")) {
        return true;
    }
    // Any __pycache__ folder on the path marks every file beneath it, whatever its suffix.
    for (const fs::path& part : relative) {
        if (part == "__pycache__") {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string InstalledRecordFile(const std::string& data_folder, const std::string& bundle) {
    // Plain concatenation: data folder "/d" and bundle "b" give "/d/.installed/b.json"; the bundle
    // name is used as given.
    return data_folder + "/" + kRecordFolder + "/" + bundle + kRecordSuffix;
}

bool RecordInstalledFiles(const std::string& data_folder, const std::string& bundle,
                          const std::vector<std::string>& owned) {
    Json::Value record(Json::objectValue);
    record["bundle"] = bundle;
    // The folder list is written even for folders that do not exist yet, so a later check walks
    // them if they appear.
    Json::Value& files = record["files"] = Json::Value(Json::objectValue);
    Json::Value& folders = record["folders"] = Json::Value(Json::arrayValue);
    for (const std::string& folder : owned) {
        folders.append(folder);
        std::error_code error;
        const fs::path root = fs::path(data_folder) / folder;
        // A missing or unreadable folder adds no files but stays in the folders list.
        if (!fs::is_directory(root, error)) {
            continue;
        }
        // Links are recorded by what they name only when that is a file of
        // the bundle; the bundle's own links (node_modules/.bin) are skipped.
        for (auto it = fs::recursive_directory_iterator(root, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            // is_regular_file follows links, so it is the is_symlink test that skips a link to a
            // file.
            if (!it->is_regular_file(error) || it->is_symlink(error)) {
                continue;
            }
            const auto sum = FileSha256(it->path().string());
            // One file that cannot be hashed fails the whole record, and nothing is written.
            if (!sum) {
                return false;
            }
            // Keys look like "lib/x.py", the same form CheckInstalledFiles builds for the added
            // list and checks with StaysInDataFolder.
            files[fs::relative(it->path(), data_folder).generic_string()] = *sum;
        }
    }
    Json::StreamWriterBuilder writer;
    // Empty indentation writes the record as one line of JSON.
    writer["indentation"] = "";
    // The record folder is created owner-only (0700) and the record is written owner-only (0600),
    // replacing any earlier one.
    platform::CreateFolders(data_folder + "/" + kRecordFolder, 0700);
    return platform::ReplaceFileContents(InstalledRecordFile(data_folder, bundle),
                                         Json::writeString(writer, record), 0600,
                                         platform::ExistingMode::Replace);
}

// Sums all three lists of each differing bundle; a bundle with 2 changed files and 1 added file
// gives 3.
std::size_t InstalledCheck::Count() const {
    std::size_t count = 0;
    for (const InstalledDifference& difference : differences) {
        count += difference.changed.size() + difference.missing.size() + difference.added.size();
    }
    return count;
}

InstalledCheck CheckInstalledFiles(const std::string& data_folder) {
    InstalledCheck check;
    std::error_code error;
    const fs::path folder = fs::path(data_folder) / kRecordFolder;
    // A missing record folder ends the loop at once through the error code, leaving recorded false
    // and checked at 0.
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.ends_with(kRecordSuffix)) {
            continue;
        }
        const auto record = ReadRecord(it->path().string());
        // A malformed record is skipped without setting recorded.
        if (!record) {
            continue;
        }
        check.recorded = true;
        InstalledDifference difference;
        // The bundle name is the file name without ".json": "runtime.json" gives "runtime".
        difference.bundle = name.substr(0, name.size() - std::string_view(kRecordSuffix).size());
        const Json::Value& files = (*record)["files"];
        const std::string data_folder_slash = data_folder + "/";
        for (const std::string& path : files.getMemberNames()) {
            if (!StaysInDataFolder(path)) {
                continue;
            }
            // checked counts every recorded path that passed the path test, whether or not it then
            // differs.
            ++check.checked;
            const std::string file = data_folder_slash + path;
            // A path that is gone, or is now a folder or another kind of non-regular file, counts
            // as missing.
            if (!fs::is_regular_file(file, error)) {
                difference.missing.push_back(path);
            } else if (FileSha256(file).value_or("") != files[path].asString()) {
                difference.changed.push_back(path);
            }
        }
        // Records from before the folders were kept find no additions.
        for (const Json::Value& folder : (*record)["folders"]) {
            // Entries that are not strings, or that would lead out of the data folder, are
            // skipped.
            if (!folder.isString() || !StaysInDataFolder(folder.asString())) {
                continue;
            }
            // The walk has its own error code, so a folder that cannot be walked ends only its own
            // loop.
            std::error_code walk;
            for (auto entry = fs::recursive_directory_iterator(
                     fs::path(data_folder) / folder.asString(), walk);
                 !walk && entry != fs::recursive_directory_iterator(); entry.increment(walk)) {
                if (!entry->is_regular_file(walk) || entry->is_symlink(walk)) {
                    continue;
                }
                const fs::path relative = fs::relative(entry->path(), data_folder);
                const std::string name = relative.generic_string();
                // A file counts as added only when its relative path is not a key of files and the
                // runtime does not write it itself.
                if (!files.isMember(name) && !WrittenByTheRuntime(relative)) {
                    difference.added.push_back(name);
                }
            }
        }
        // Bundles without any difference are left out of differences, but their files still count
        // in checked.
        if (!difference.changed.empty() || !difference.missing.empty() ||
            !difference.added.empty()) {
            check.differences.push_back(std::move(difference));
        }
    }
    return check;
}

}  // namespace lumbra::provision
