/*
 * Keeps the JSON list of profiles and carries out creating, naming, deleting and duplicating them.
 * ReadEntries and WriteEntries alone read and write the list file. ListProfiles merges the file's
 * entries with the folders on disk, and FindProfile, UniqueProfileName, CreateProfile and
 * DeleteProfile build on that merged view. CreateProfile must make the folder before NameProfile
 * lists it, because naming refuses ids without a folder. DuplicateProfile chains CreateProfile,
 * CopyStateFolder, ApplySetupSettings and the two secret stores, and undoes any later failure
 * through DeleteProfile.
 */
#include "profiles/profile_list.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <filesystem>
#include <memory>

#include "platform/atomic_file.h"
#include "platform/file_system.h"
#include "platform/random_text.h"
#include "profiles/profile_paths.h"
#include "profiles/profile_secrets.h"
#include "profiles/setup_settings.h"
#include "profiles/usage_copy.h"

namespace lumbra::profiles {
namespace {

namespace fs = std::filesystem;

std::string ListFile(const std::string& data_folder) {
    return data_folder + "/" + kProfilesFolderName + "/" + kProfileListName;
}

// Cuts to kMostNameBytes, then drops bytes while the byte just after the cut is a UTF-8
// continuation byte (10xxxxxx), so the cut ends before a lead byte. Example: in a 201-byte name
// whose last character takes bytes 199 and 200, the first cut keeps 200 bytes; name[200] is a
// continuation byte, so one byte goes and 199 remain. Names within the limit come back unchanged.
std::string CutName(std::string_view name) {
    std::string cut(name.substr(0, kMostNameBytes));
    // Never end inside a UTF-8 sequence.
    while (!cut.empty() && name.size() > kMostNameBytes &&
           (static_cast<unsigned char>(name[cut.size()]) & 0xC0) == 0x80) {
        cut.pop_back();
    }
    return cut;
}

// A missing, unreadable or unparsable file, or one without a "profiles" array, gives no entries
// rather than an error. Bad items are skipped one by one and duplicate ids are kept. Once
// kMostProfiles entries are held, every later item is skipped.
std::vector<Profile> ReadEntries(const std::string& data_folder) {
    std::vector<Profile> entries;
    const auto text = platform::ReadWholeFile(ListFile(data_folder));
    if (!text) {
        return entries;
    }
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    if (!reader->parse(text->data(), text->data() + text->size(), &root, nullptr) ||
        !root.isObject() || !root["profiles"].isArray()) {
        return entries;
    }
    for (const Json::Value& item : root["profiles"]) {
        if (!item.isObject() || !item["id"].isString() || !item["name"].isString()) {
            continue;
        }
        const std::string id = item["id"].asString();
        if (!ValidProfileId(id) || entries.size() >= kMostProfiles) {
            continue;
        }
        entries.push_back({id, CutName(item["name"].asString())});
    }
    return entries;
}

// Rewrites the whole list in the order given, with mode 0600, after making the profiles folder
// owner-only. It returns false if either step fails.
bool WriteEntries(const std::string& data_folder, const std::vector<Profile>& entries) {
    if (!platform::CreateFolders(data_folder + "/" + kProfilesFolderName, 0700)) {
        return false;
    }
    Json::Value root(Json::objectValue);
    Json::Value& list = root["profiles"] = Json::Value(Json::arrayValue);
    for (const Profile& profile : entries) {
        Json::Value item(Json::objectValue);
        item["id"] = profile.id;
        item["name"] = profile.name;
        list.append(item);
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    return platform::ReplaceFileContents(ListFile(data_folder), Json::writeString(writer, root),
                                         0600);
}

bool FolderExists(const std::string& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

}  // namespace

// The first profile is always element 0. Its name stays empty unless an entry names it, and when
// several entries do, the last one wins. Other entries keep file order, but only while their
// folder exists, so a folder removed by hand drops out of the list without a rewrite.
std::vector<Profile> ListProfiles(const std::string& data_folder) {
    std::vector<Profile> list{{kFirstProfileId, {}}};
    for (Profile& entry : ReadEntries(data_folder)) {
        if (entry.id == kFirstProfileId) {
            list.front().name = std::move(entry.name);
        } else if (FolderExists(PathsOf(data_folder, entry.id).root)) {
            list.push_back(std::move(entry));
        }
    }
    return list;
}

std::optional<Profile> FindProfile(const std::string& data_folder, std::string_view id) {
    const std::string_view wanted = id.empty() ? std::string_view(kFirstProfileId) : id;
    for (Profile& profile : ListProfiles(data_folder)) {
        if (profile.id == wanted) {
            return std::move(profile);
        }
    }
    return std::nullopt;
}

// Names are compared byte for byte with every listed name. The plain base is tested when n is 2,
// then "base (2)" when n is 3, up to "base (64)" when n is 65. If all of them are taken, the loop
// ends having built "base (65)", which is returned as it is.
std::string UniqueProfileName(const std::string& data_folder, std::string_view base) {
    const std::vector<Profile> list = ListProfiles(data_folder);
    const std::string start = CutName(base);
    std::string name = start;
    for (int n = 2; n < static_cast<int>(kMostProfiles) + 2; ++n) {
        bool taken = false;
        for (const Profile& profile : list) {
            taken = taken || profile.name == name;
        }
        if (!taken) {
            return name;
        }
        name = start + " (" + std::to_string(n) + ")";
    }
    return name;
}

// Returns the first of up to 16 random ids whose folder does not exist yet, or empty when every
// attempt finds a folder. Because of the "p" prefix, no id can equal kFirstProfileId.
std::string NewProfileId(const std::string& data_folder) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string id = "p" + platform::RandomHex(4);
        if (!FolderExists(PathsOf(data_folder, id).root)) {
            return id;
        }
    }
    return {};
}

bool NameProfile(const std::string& data_folder, std::string_view id, std::string_view name) {
    const std::string cut = CutName(name);
    const ProfilePaths paths = PathsOf(data_folder, id);
    // The first profile passes the folder check because its root is the data folder itself. Since
    // the lookup goes through paths.id, an empty id names the first profile.
    if (cut.empty() || paths.root.empty() || !FolderExists(paths.root)) {
        return false;
    }
    std::vector<Profile> entries = ReadEntries(data_folder);
    bool found = false;
    // Every entry with this id is renamed. An unlisted id is appended unless the list already
    // holds kMostProfiles entries.
    for (Profile& entry : entries) {
        if (entry.id == paths.id) {
            entry.name = cut;
            found = true;
        }
    }
    if (!found) {
        if (entries.size() >= kMostProfiles) {
            return false;
        }
        entries.push_back({paths.id, cut});
    }
    return WriteEntries(data_folder, entries);
}

std::optional<Profile> CreateProfile(const std::string& data_folder, std::string_view name,
                                     std::string* problem) {
    const auto fail = [&](const char* why) -> std::optional<Profile> {
        if (problem != nullptr) {
            *problem = why;
        }
        return std::nullopt;
    };
    // The count includes the first profile, which is always listed, so at most kMostProfiles - 1
    // others can be created.
    if (ListProfiles(data_folder).size() >= kMostProfiles) {
        return fail("there are as many profiles as can be kept");
    }
    const std::string id = NewProfileId(data_folder);
    const ProfilePaths paths = PathsOf(data_folder, id);
    if (id.empty() || paths.root.empty()) {
        return fail("no new profile folder can be named");
    }
    if (!platform::CreateFolders(paths.WorkspaceFolder(), 0700)) {
        return fail("the profile's folder cannot be made");
    }
    // A name that is empty after cutting also ends here, with the same message. The new folder is
    // removed so that no unlisted folder is left behind.
    if (!NameProfile(data_folder, id, name)) {
        std::error_code ignored;
        fs::remove_all(paths.root, ignored);
        return fail("the list of profiles cannot be written");
    }
    return Profile{id, CutName(name)};
}

DeleteOutcome DeleteProfile(const std::string& data_folder, std::string_view id,
                            const std::vector<std::string>& secret_names) {
    // All three refusals come before anything is removed, so kUnknown, kFirst and kActive leave
    // files, entry and secrets in place.
    const ProfilePaths paths = PathsOf(data_folder, id);
    if (paths.root.empty() || !FindProfile(data_folder, paths.id)) {
        return DeleteOutcome::kUnknown;
    }
    if (paths.first()) {
        return DeleteOutcome::kFirst;
    }
    if (ActiveProfileId(data_folder) == paths.id) {
        return DeleteOutcome::kActive;
    }
    // The keyring items first: a folder gone with its secrets left behind
    // would leave them where nothing removes them any more.
    OpenProfileSecrets(paths).RemoveAll(secret_names);
    // Every entry with the id is dropped. If the list cannot be written, the secrets are already
    // gone while the entry and folder remain, and kFailed is returned.
    std::vector<Profile> entries = ReadEntries(data_folder);
    std::erase_if(entries, [&](const Profile& entry) { return entry.id == paths.id; });
    if (!WriteEntries(data_folder, entries)) {
        return DeleteOutcome::kFailed;
    }
    std::error_code error;
    fs::remove_all(paths.root, error);
    return error ? DeleteOutcome::kFailed : DeleteOutcome::kDeleted;
}

// Compares whole relative paths, so only files lying directly in the gateway folder count. A file
// with one of these names inside a subfolder is still copied.
bool IsRunFile(std::string_view relative_name) {
    return relative_name == "gateway.record" || relative_name == "gateway.paused" ||
           relative_name == "usage.db-wal" || relative_name == "usage.db-shm" ||
           relative_name == "usage.db-journal" || relative_name == kUsageFileName;
}

bool CopyStateFolder(const std::string& from, const std::string& to, std::string* problem) {
    const auto fail = [&](std::string why) {
        if (problem != nullptr) {
            *problem = std::move(why);
        }
        return false;
    };
    // `to` is made first, so it exists even when there is nothing to copy. Any later failure stops
    // the copy, and whatever was already written stays in `to`.
    if (!platform::CreateFolders(to, 0700)) {
        return fail("the folder " + to + " cannot be made");
    }
    std::error_code error;
    fs::recursive_directory_iterator walk(from, fs::directory_options::none, error);
    if (error) {
        // A source folder that does not exist is no error: true is returned with `to` left empty.
        return FolderExists(from) ? fail("the folder " + from + " cannot be read") : true;
    }
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error) {
            return fail("the folder " + from + " cannot be read");
        }
        const fs::path relative = walk->path().lexically_relative(from);
        // symlink_status describes the link itself, so a link is neither recreated nor copied.
        const fs::file_status status = walk->symlink_status(error);
        if (error) {
            return fail("a file of " + from + " cannot be read");
        }
        if (fs::is_directory(status)) {
            if (!platform::CreateFolders(to + "/" + relative.string(), 0700)) {
                return fail("a folder cannot be made in " + to);
            }
        } else if (fs::is_regular_file(status) && !IsRunFile(relative.string())) {
            const auto content = platform::ReadWholeFile(walk->path().string());
            if (!content ||
                !platform::ReplaceFileContents(to + "/" + relative.string(), *content, 0600)) {
                return fail("the file " + relative.string() + " cannot be copied");
            }
        }
    }
    // The walk left usage.db out as a run file, so it is copied here through SQLite. If its status
    // cannot be read, the file counts as absent.
    const std::string usage = from + "/" + kUsageFileName;
    if (fs::is_regular_file(usage, error)) {
        std::string why;
        if (!CopyUsageDatabase(usage, to + "/" + kUsageFileName, &why)) {
            return fail(why);
        }
    }
    return true;
}

std::optional<Profile> DuplicateProfile(const std::string& data_folder, std::string_view id,
                                        std::string_view name,
                                        const std::vector<std::string>& secret_names,
                                        std::string* problem) {
    const ProfilePaths source = PathsOf(data_folder, id);
    // The source must be listed before anything is made. After CreateProfile succeeds, each
    // failure goes through `undo`, which deletes the new profile together with any secrets already
    // written to it.
    if (source.root.empty() || !FindProfile(data_folder, source.id)) {
        if (problem != nullptr) {
            *problem = "there is no such profile";
        }
        return std::nullopt;
    }
    auto made = CreateProfile(data_folder, name, problem);
    if (!made) {
        return std::nullopt;
    }
    const ProfilePaths target = PathsOf(data_folder, made->id);
    const auto undo = [&] {
        DeleteProfile(data_folder, made->id, secret_names);
        return std::nullopt;
    };
    if (!CopyStateFolder(source.state_folder, target.state_folder, problem)) {
        return undo();
    }
    // Only setup keys move from the source's settings file into the new one. For the first profile
    // that file is the shared Config.ini, whose shared settings stay behind.
    if (!ApplySetupSettings(ReadSetupSettings(source.settings_file), target.settings_file)) {
        if (problem != nullptr) {
            *problem = "the profile's settings cannot be written";
        }
        return undo();
    }
    const app::SecretStore from = OpenProfileSecrets(source);
    const app::SecretStore into = OpenProfileSecrets(target);
    // Only secrets with non-empty values in the source are copied.
    for (const auto& [secret, value] : ReadSecrets(from, secret_names)) {
        // The proxy's password belongs to the shared network settings.
        if (secret == app::kProxyPasswordSecret) {
            continue;
        }
        if (!into.Write(secret, value)) {
            if (problem != nullptr) {
                *problem = "a secret of the profile cannot be kept";
            }
            return undo();
        }
    }
    return made;
}

}  // namespace lumbra::profiles
