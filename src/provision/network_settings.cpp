#include "provision/network_settings.h"

#include "app/app_context.h"
#include "platform/ascii_text.h"
#include "platform/ini_file.h"
#include "provision/proxy_secret.h"

namespace lumbra::provision {
namespace {

namespace ini = platform::ini;

constexpr char kSection[] = "Network";
constexpr std::size_t kMaxChars = 2048;

ProxyMode ModeFromName(const std::string& name) {
    if (platform::EqualsIgnoreAsciiCase(name, "manual")) {
        return ProxyMode::Manual;
    }
    if (platform::EqualsIgnoreAsciiCase(name, "none")) {
        return ProxyMode::None;
    }
    return ProxyMode::System;
}

}  // namespace

const char* ProxyModeName(ProxyMode mode) {
    switch (mode) {
        case ProxyMode::Manual:
            return "manual";
        case ProxyMode::None:
            return "none";
        case ProxyMode::System:
            break;
    }
    return "system";
}

NetworkSettings ReadNetworkSettings(const std::string& config_ini) {
    NetworkSettings settings;
    if (config_ini.empty()) {
        return settings;
    }
    settings.mode = ModeFromName(ini::ReadText(config_ini, kSection, "ProxyMode", "", kMaxChars));
    settings.proxy_address = ini::ReadText(config_ini, kSection, "ProxyAddress", "", kMaxChars);
    settings.proxy_user = ini::ReadText(config_ini, kSection, "ProxyUser", "", kMaxChars);
    // Only a login that is used asks the keyring for its password.
    if (settings.mode == ProxyMode::Manual && !settings.proxy_user.empty()) {
        settings.proxy_password = ReadProxyPassword(config_ini);
    }
    settings.extra_ca_file = ini::ReadText(config_ini, kSection, "ExtraCaFile", "", kMaxChars);
    return settings;
}

bool WriteNetworkSettings(const std::string& config_ini, const NetworkSettings& settings) {
    bool ok = ini::WriteText(config_ini, kSection, "ProxyMode", ProxyModeName(settings.mode));
    ok = ini::WriteText(config_ini, kSection, "ProxyAddress", settings.proxy_address) && ok;
    ok = ini::WriteText(config_ini, kSection, "ProxyUser", settings.proxy_user) && ok;
    ok = StoreProxyPassword(config_ini, settings.proxy_password) && ok;
    ok = ini::WriteText(config_ini, kSection, "ExtraCaFile", settings.extra_ca_file) && ok;
    return ok;
}

NetworkSettings CurrentNetworkSettings() {
    return ReadNetworkSettings(app::App().DataPath("Config.ini"));
}

}  // namespace lumbra::provision
