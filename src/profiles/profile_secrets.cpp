/*
 * Opens one profile's secret store, which holds keyring items carrying the profile's keyring
 * attribute and falls back to its settings file, and reads named secrets from a store.
 * OpenActiveSecrets does this for the profile in use and logs which place answered.
 */
#include "profiles/profile_secrets.h"

#include "app/app_context.h"
#include "app/log_file.h"

namespace lumbra::profiles {

app::SecretStore OpenProfileSecrets(const ProfilePaths& paths) {
    auto keyring = platform::Keyring::Connect(app::kDataFolderName, paths.keyring_profile);
    return app::SecretStore(paths.settings_file, std::move(keyring));
}

app::SecretStore OpenActiveSecrets(const app::AppContext& context) {
    const ProfilePaths paths = ActiveProfile(context.data_folder);
    app::SecretStore store = OpenProfileSecrets(paths);
    app::LogLine(store.place() == app::SecretPlace::kKeyring
                     ? "Secrets are kept in the desktop keyring"
                     : "No desktop keyring answers; secrets are kept in the private settings file");
    return store;
}

std::map<std::string, std::string> ReadSecrets(const app::SecretStore& store,
                                               const std::vector<std::string>& names) {
    std::map<std::string, std::string> found;
    for (const std::string& name : names) {
        // Empty values and missing ones are both left out, so a caller cannot tell them apart.
        if (std::string value = store.Read(name); !value.empty()) {
            found[name] = std::move(value);
        }
    }
    return found;
}

}  // namespace lumbra::profiles
