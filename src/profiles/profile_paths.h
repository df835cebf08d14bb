#pragma once
// Where one profile (one complete setup: provider, model, keys, agent,
// gateway configuration, workspace, conversations, usage) keeps its files.
//
// The first profile keeps the layout the data folder had before there were
// profiles: its gateway folder is "<data>/.kestrune" and its choices live in
// the shared "<data>/Config.ini". Every other profile is a folder
// "<data>/profiles/<id>/" with the same sub-layout: ".kestrune/" and a
// "Config.ini" of its own that holds only the setup's choices (and its
// secrets where no keyring holds them). Which profile is in use is a shared
// setting of "<data>/Config.ini".

#include <string>
#include <string_view>

namespace lumbra::profiles {

// The id the first profile is listed under; the setting names it by an
// empty value as well.
inline constexpr char kFirstProfileId[] = "first";
inline constexpr char kProfilesFolderName[] = "profiles";

struct ProfilePaths {
    std::string id;
    std::string root;           // "<data>" or "<data>/profiles/<id>"
    std::string state_folder;   // "<root>/.kestrune", without a trailing slash
    std::string settings_file;  // the Config.ini that holds the setup's choices
    // The keyring attribute of the profile's secrets; empty for the first,
    // whose items carry none.
    std::string keyring_profile;

    bool first() const { return keyring_profile.empty(); }
    std::string ConfigFile() const { return state_folder + "/kestrune.json"; }
    std::string WorkspaceFolder() const { return state_folder + "/workspace"; }
};

// Ids other than the first's are lower-case letters and digits, at most 32;
// nothing that could leave the profiles folder.
bool ValidProfileId(std::string_view id);

// The first profile for kFirstProfileId or an empty id; empty paths for an
// invalid id or an unknown data folder.
ProfilePaths PathsOf(const std::string& data_folder, std::string_view id);

// The profile the shared setting names, when its folder exists; otherwise
// the first.
ProfilePaths ActiveProfile(const std::string& data_folder);
std::string ActiveProfileId(const std::string& data_folder);

// Records `id` as the profile in use (shared setting).
bool SetActiveProfile(const std::string& data_folder, std::string_view id);

// The gateway folder of the profile in use ("<...>/.kestrune").
std::string ActiveStateFolder(const std::string& data_folder);

}  // namespace lumbra::profiles
