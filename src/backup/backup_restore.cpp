/*
 * Turns a verified backup into a profile without touching an existing one. RestoreBackup first
 * passes on the refusal of a backup that failed verification, then takes one of two paths. Into a
 * data folder that HoldsNoSetup judges empty, it writes the gateway files, settings and secrets
 * straight into the first profile. Otherwise it builds a new profile in a randomly named staging
 * folder under the profiles folder, renames that folder onto the new profile's root, and only then
 * names it and writes its secrets, removing the root again if either fails. WriteGatewayFiles and
 * WriteSecrets report failure through a problem string that ends up in the outcome.
 */
#include "backup/backup_restore.h"

#include <filesystem>

#include "app/app_context.h"
#include "app/secret_store.h"
#include "app/settings_layout.h"
#include "backup/backup_format.h"
#include "config/policy_spending_caps.h"
#include "platform/atomic_file.h"
#include "platform/file_system.h"
#include "platform/random_text.h"
#include "profiles/profile_list.h"
#include "profiles/profile_paths.h"
#include "profiles/profile_secrets.h"
#include "profiles/setup_settings.h"

namespace lumbra::backup {
namespace {

namespace fs = std::filesystem;

// True only for a path that is a folder with at least one entry; a missing path or a plain file
// gives false.
bool NonEmptyFolder(const std::string& path) {
    std::error_code error;
    return fs::is_directory(path, error) && !fs::is_empty(path, error);
}

// Writes each gateway entry at its relative path under state_folder, with parent folders made 0700
// and files 0600; the first file that fails stops the loop and names itself in problem.
bool WriteGatewayFiles(const VerifiedBackup& backup, const std::string& state_folder,
                       std::string& problem) {
    for (const auto& [relative, bytes] : backup.gateway_files) {
        const fs::path target = fs::path(state_folder) / relative;
        if (!platform::CreateFolders(target.parent_path().string(), 0700) ||
            !platform::ReplaceFileContents(target.string(), bytes, 0600)) {
            problem = "the file " + relative + " cannot be written";
            return false;
        }
    }
    // A backup made before the organisation locked a spending cap holds
    // its own amount; the restored file has the locked one from the start.
    config::ApplyPolicySpendingCapsToFile(state_folder + "/kestrune.json", app::App());
    // The comma expression sets problem and yields false, so the result is true only when the
    // workspace folder can be made, and otherwise the reason is recorded.
    return platform::CreateFolders(state_folder + "/workspace", 0700) ||
           (problem = "the workspace cannot be made", false);
}

// Without opened secrets, because no passphrase was given or none were sealed, nothing is written
// and this still succeeds; keys_needed then tells the caller to ask for the keys.
bool WriteSecrets(const std::string& data_folder, const profiles::ProfilePaths& paths,
                  const VerifiedBackup& backup, std::string& problem) {
    if (!backup.secrets_opened) {
        return true;
    }
    const app::SecretStore store = profiles::OpenProfileSecrets(paths);
    for (const auto& [name, value] : backup.secrets) {
        // The proxy password is kept in the first profile's store whichever profile is being
        // restored, and one already kept there is never replaced.
        if (name == app::kProxyPasswordSecret) {
            // Shared by all profiles: taken only where none is kept yet.
            const app::SecretStore shared = profiles::OpenProfileSecrets(
                profiles::PathsOf(data_folder, profiles::kFirstProfileId));
            if (shared.Read(name).empty()) {
                shared.Write(name, value);
            }
            continue;
        }
        // Every other secret goes into the restored profile's own store; the first one that cannot
        // be written ends the loop, so the later ones are not tried.
        if (!store.Write(name, value)) {
            problem = "a key of the backup cannot be kept";
            return false;
        }
    }
    return true;
}

}  // namespace

// No profiles, or more than one, already counts as a setup. With exactly one, a config file, a
// usage database, or a non-empty conversations or workspace folder in the first profile also
// counts as one.
bool HoldsNoSetup(const std::string& data_folder) {
    if (profiles::ListProfiles(data_folder).size() != 1) {
        return false;
    }
    const profiles::ProfilePaths first = profiles::PathsOf(data_folder, profiles::kFirstProfileId);
    std::error_code error;
    return !fs::exists(first.ConfigFile(), error) &&
           !NonEmptyFolder(first.state_folder + "/conversations") &&
           !fs::exists(first.state_folder + "/usage.db", error) &&
           !NonEmptyFolder(first.WorkspaceFolder());
}

// Strips kBackupExtension when the file name ends with it, so "dir/Work" followed by that
// extension gives "Work"; a name that is only the extension falls back to "backup".
std::string ProfileNameOf(const std::string& backup_file) {
    std::string name = fs::path(backup_file).filename().string();
    if (name.ends_with(kBackupExtension)) {
        name.resize(name.size() - std::string_view(kBackupExtension).size());
    }
    return name.empty() ? std::string("backup") : name;
}

RestoreOutcome RestoreBackup(const std::string& data_folder, const VerifiedBackup& backup,
                             std::string_view name) {
    RestoreOutcome outcome;
    // Set before the ok check, so even a refused outcome carries it.
    outcome.keys_needed = backup.keys_needed();
    if (!backup.ok()) {
        outcome.problem = backup.problem;
        return outcome;
    }
    // An empty path is refused before any folder is made.
    if (data_folder.empty() || !platform::CreateFolders(data_folder, 0700)) {
        outcome.problem = "there is no data folder";
        return outcome;
    }
    const std::vector<profiles::SettingEntry> settings =
        profiles::ParseSetupSettings(backup.settings);
    // On this path everything is written into the existing first profile in place, with no staging
    // folder.
    if (HoldsNoSetup(data_folder)) {
        const profiles::ProfilePaths first =
            profiles::PathsOf(data_folder, profiles::kFirstProfileId);
        if (!WriteGatewayFiles(backup, first.state_folder, outcome.problem) ||
            !profiles::ApplySetupSettings(settings, first.settings_file) ||
            !WriteSecrets(data_folder, first, backup, outcome.problem)) {
            // WriteGatewayFiles and WriteSecrets fill in problem themselves; only a failed
            // ApplySetupSettings leaves it empty, and this default covers that case.
            if (outcome.problem.empty()) {
                outcome.problem = "the settings cannot be written";
            }
            return outcome;
        }
        const std::string unique = profiles::UniqueProfileName(data_folder, name);
        profiles::NameProfile(data_folder, first.id, unique);
        outcome.restored = true;
        outcome.first_profile = true;
        outcome.profile_id = first.id;
        outcome.profile_name = unique;
        return outcome;
    }
    // A full list is refused before any folder is made or any id is taken.
    if (profiles::ListProfiles(data_folder).size() >= profiles::kMostProfiles) {
        outcome.problem = "there are as many profiles as can be kept";
        return outcome;
    }
    const std::string id = profiles::NewProfileId(data_folder);
    const profiles::ProfilePaths paths = profiles::PathsOf(data_folder, id);
    if (id.empty() || paths.root.empty()) {
        outcome.problem = "no new profile folder can be named";
        return outcome;
    }
    // Unpacked beside its place, then moved there whole.
    const std::string staging =
        data_folder + "/" + profiles::kProfilesFolderName + "/.restore-" + platform::RandomHex(6);
    // Removes the staging folder, ignoring errors, records why and returns the outcome, so each
    // failure before the rename leaves no staging folder behind.
    const auto undo = [&](std::string why) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        outcome.problem = std::move(why);
        return outcome;
    };
    if (!platform::CreateFolders(staging, 0700)) {
        return undo("the profile's folder cannot be made");
    }
    std::string problem;
    // The gateway files go under the staging folder's .kestrune subfolder, which the rename
    // carries along to the profile root.
    if (!WriteGatewayFiles(backup, staging + "/.kestrune", problem)) {
        return undo(problem);
    }
    // Secrets are not written yet, because their store is opened through the final profile paths,
    // which exist only after the rename.
    if (!profiles::ApplySetupSettings(settings, staging + "/" + app::kConfigIniName)) {
        return undo("the profile's settings cannot be written");
    }
    std::error_code error;
    // The complete folder moves in one step; if the rename fails, undo removes the staging copy.
    fs::rename(staging, paths.root, error);
    if (error) {
        return undo("the profile's folder cannot be moved into place");
    }
    const std::string unique = profiles::UniqueProfileName(data_folder, name);
    // After the rename the profile exists, so a failure in naming it or in writing its secrets
    // removes paths.root. Problem is empty only when NameProfile failed, because WriteSecrets is
    // then never called.
    if (!profiles::NameProfile(data_folder, id, unique) ||
        !WriteSecrets(data_folder, paths, backup, problem)) {
        fs::remove_all(paths.root, error);
        outcome.problem = problem.empty() ? "the list of profiles cannot be written" : problem;
        return outcome;
    }
    outcome.restored = true;
    outcome.profile_id = id;
    outcome.profile_name = unique;
    return outcome;
}

}  // namespace lumbra::backup
