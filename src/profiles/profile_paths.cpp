/*
 * Maps profile ids to their file locations, and reads or writes which profile is in use through
 * the shared Config.ini. PathsOf is where ids are checked and mapped to folders. ActiveProfileId,
 * ActiveProfile, SetActiveProfile and ActiveStateFolder all go through it.
 */
#include "profiles/profile_paths.h"

#include <filesystem>

#include "app/settings_layout.h"
#include "platform/ini_file.h"

namespace lumbra::profiles {
namespace {

namespace ini = platform::ini;

std::string SharedSettingsFile(const std::string& data_folder) {
    return data_folder + "/" + app::kConfigIniName;
}

}  // namespace

// Only ASCII a–z and 0–9 are allowed, at 1 to 32 characters, so no separator or dot can appear.
bool ValidProfileId(std::string_view id) {
    if (id.empty() || id.size() > 32) {
        return false;
    }
    for (const char c : id) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// Paths are all empty for an empty data folder or an invalid id, which is why callers test
// root.empty(). Example: data "/d" with id "ab1" gives root "/d/profiles/ab1" and state folder
// "/d/profiles/ab1/.kestrune".
ProfilePaths PathsOf(const std::string& data_folder, std::string_view id) {
    ProfilePaths paths;
    if (data_folder.empty()) {
        return paths;
    }
    // This test must come before ValidProfileId, which "first" would also pass; otherwise "first"
    // would map to "<data>/profiles/first".
    if (id.empty() || id == kFirstProfileId) {
        paths.id = kFirstProfileId;
        paths.root = data_folder;
        paths.settings_file = SharedSettingsFile(data_folder);
    } else if (ValidProfileId(id)) {
        paths.id = std::string(id);
        paths.root = data_folder + "/" + kProfilesFolderName + "/" + paths.id;
        paths.settings_file = paths.root + "/" + app::kConfigIniName;
        paths.keyring_profile = paths.id;
    } else {
        return paths;
    }
    paths.state_folder = paths.root + "/.kestrune";
    return paths;
}

std::string ActiveProfileId(const std::string& data_folder) {
    if (data_folder.empty()) {
        return kFirstProfileId;
    }
    const app::TextSetting& setting = app::settings::kActiveProfile;
    const std::string id = ini::ReadText(SharedSettingsFile(data_folder), setting.section,
                                         setting.key, setting.fallback, setting.buffer_chars);
    const ProfilePaths paths = PathsOf(data_folder, id);
    std::error_code error;
    // An invalid id or a missing folder falls back to the first profile. The first profile needs
    // no folder check, since its root is the data folder.
    if (paths.root.empty() ||
        (!paths.first() && !std::filesystem::is_directory(paths.root, error))) {
        return kFirstProfileId;
    }
    return paths.id;
}

ProfilePaths ActiveProfile(const std::string& data_folder) {
    return PathsOf(data_folder, ActiveProfileId(data_folder));
}

bool SetActiveProfile(const std::string& data_folder, std::string_view id) {
    const ProfilePaths paths = PathsOf(data_folder, id);
    if (paths.root.empty()) {
        return false;
    }
    const app::TextSetting& setting = app::settings::kActiveProfile;
    return ini::WriteText(SharedSettingsFile(data_folder), setting.section, setting.key,
                          paths.first() ? std::string() : paths.id);
}

std::string ActiveStateFolder(const std::string& data_folder) {
    return ActiveProfile(data_folder).state_folder;
}

}  // namespace lumbra::profiles
