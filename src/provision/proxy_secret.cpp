#include "provision/proxy_secret.h"

#include "platform/ini_file.h"

namespace lumbra::provision {
namespace {

// Beside the providers' keys, in the owner-only per-user file.
constexpr char kSection[] = "Setting";
constexpr char kKey[] = "ProxyPassword";
constexpr std::size_t kMaxChars = 1024;

}  // namespace

app::SecretText ReadProxyPassword(const std::string& config_ini) {
    return app::SecretText(platform::ini::ReadText(config_ini, kSection, kKey, "", kMaxChars));
}

bool StoreProxyPassword(const std::string& config_ini, const app::SecretText& password) {
    if (password.empty()) {
        return platform::ini::DeleteKey(config_ini, kSection, kKey);
    }
    return platform::ini::WriteText(config_ini, kSection, kKey, password.reveal());
}

}  // namespace lumbra::provision
