#pragma once
// The secret store of one profile: its own items in the keyring (marked
// with the profile's id; the first profile's items carry no mark, as before),
// else the secrets section of the profile's settings file.
//
// Asking the session for its keyring may wait on the bus or the user: never
// on a UI thread.

#include <map>
#include <string>
#include <vector>

#include "app/secret_store.h"
#include "profiles/profile_paths.h"

namespace lumbra::app {
struct AppContext;
}

namespace lumbra::profiles {

app::SecretStore OpenProfileSecrets(const ProfilePaths& paths);
app::SecretStore OpenActiveSecrets(const app::AppContext& context);

// The named secrets the store holds (empty values left out).
std::map<std::string, std::string> ReadSecrets(const app::SecretStore& store,
                                               const std::vector<std::string>& names);

}  // namespace lumbra::profiles
