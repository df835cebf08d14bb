#include "provision/proxy_secret.h"

#include "app/app_context.h"
#include "app/secret_store.h"
#include "platform/keyring.h"

namespace lumbra::provision {
namespace {

// The programs' store of secrets over this settings file: the session's
// keyring when one answers, else the owner-only file itself. Opened for each
// use, since the transfers that need the password run on threads of their
// own and hold no store.
app::SecretStore StoreOver(const std::string& config_ini) {
    return app::SecretStore(config_ini, platform::Keyring::Connect(app::kDataFolderName));
}

}  // namespace

app::SecretText ReadProxyPassword(const std::string& config_ini) {
    return app::SecretText(StoreOver(config_ini).Read(app::kProxyPasswordSecret));
}

bool StoreProxyPassword(const std::string& config_ini, const app::SecretText& password) {
    const app::SecretStore store = StoreOver(config_ini);
    if (password.empty()) {
        store.Remove(app::kProxyPasswordSecret);
        return true;
    }
    return store.Write(app::kProxyPasswordSecret, password.reveal());
}

}  // namespace lumbra::provision
