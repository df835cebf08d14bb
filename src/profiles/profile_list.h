#pragma once
// The list of profiles: "<data>/profiles/profiles.json" names each profile
// (id and the name the user gave it); the first profile is always listed,
// first, whether or not the file names it. A profile's files are those of
// profile_paths.h.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::profiles {

struct Profile {
    std::string id;
    std::string name;  // may be empty for the first: the programs show their own text
};

inline constexpr char kProfileListName[] = "profiles.json";
// More than anyone keeps; a longer list comes from a damaged file.
inline constexpr std::size_t kMostProfiles = 64;
inline constexpr std::size_t kMostNameBytes = 200;

std::vector<Profile> ListProfiles(const std::string& data_folder);
std::optional<Profile> FindProfile(const std::string& data_folder, std::string_view id);

// A name not yet taken: `base`, else "base (2)", "base (3)" ...
std::string UniqueProfileName(const std::string& data_folder, std::string_view base);

// A new, empty profile folder (its gateway folder and workspace made,
// owner-only) under a new id, listed with `name`.
std::optional<Profile> CreateProfile(const std::string& data_folder, std::string_view name,
                                     std::string* problem = nullptr);

// Adds or renames the entry of an existing profile folder. Names are cut to
// kMostNameBytes and may not be empty.
bool NameProfile(const std::string& data_folder, std::string_view id, std::string_view name);

// A fresh id no folder uses yet.
std::string NewProfileId(const std::string& data_folder);

enum class DeleteOutcome { kDeleted, kActive, kFirst, kUnknown, kFailed };

// Removes a profile's folder and entry, and its secrets with `secret_names`
// (in its keyring items or its own settings file). The profile in use and
// the first profile are never removed.
DeleteOutcome DeleteProfile(const std::string& data_folder, std::string_view id,
                            const std::vector<std::string>& secret_names);

// A new profile with a copy of `id`'s setup: its gateway folder (the usage
// record copied consistently, the gateway's own run files left out), its
// setup settings and its secrets.
std::optional<Profile> DuplicateProfile(const std::string& data_folder, std::string_view id,
                                        std::string_view name,
                                        const std::vector<std::string>& secret_names,
                                        std::string* problem = nullptr);

// Copies the files a profile's gateway folder holds for its setup, every
// regular file but the run files of the gateway and the live usage record
// (which CopyUsageDatabase copies); links are not followed. Folders are made
// owner-only.
bool CopyStateFolder(const std::string& from, const std::string& to, std::string* problem);

// Whether a file of a gateway folder belongs to the gateway's run rather
// than to its setup (its record, pause flag, the usage record's journals).
bool IsRunFile(std::string_view relative_name);

}  // namespace lumbra::profiles
