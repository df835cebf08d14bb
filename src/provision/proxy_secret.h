#pragma once
// Where the manual proxy's password is kept. It is a secret like the
// providers' keys and is kept the way they are (app/secret_store.h): in the
// desktop's keyring when one answers, else in the owner-only settings file.
// A keyring may ask the user to unlock it, so these are called only when a
// manual proxy with a login is in use.

#include <string>

#include "app/deployment_settings.h"

namespace lumbra::provision {

app::SecretText ReadProxyPassword(const std::string& config_ini);
// An empty password removes the stored one.
bool StoreProxyPassword(const std::string& config_ini, const app::SecretText& password);

}  // namespace lumbra::provision
