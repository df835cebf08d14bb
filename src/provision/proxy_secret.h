#pragma once
// Where the manual proxy's password is kept. It is a secret like the
// providers' keys and is kept the way they are; callers go through these
// two functions only, so that the place can change in one file.

#include <string>

#include "app/deployment_settings.h"

namespace lumbra::provision {

app::SecretText ReadProxyPassword(const std::string& config_ini);
// An empty password removes the stored one.
bool StoreProxyPassword(const std::string& config_ini, const app::SecretText& password);

}  // namespace lumbra::provision
