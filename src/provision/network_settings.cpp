/*
 * Reads and writes the [Network] settings through the settings table, so an organisation's policy
 * counts, and keeps the proxy password in the secret store. ReadNetworkSettings fills the fields
 * one by one and asks for the password only for a manual proxy with a login. WriteNetworkSettings
 * writes every field and returns false if any write failed. Mode names map to and from "manual",
 * "none" and "system".
 */
#include "provision/network_settings.h"

#include "app/app_context.h"
#include "app/settings_layout.h"
#include "app/settings_policy.h"
#include "platform/ascii_text.h"
#include "platform/ini_file.h"
#include "provision/proxy_secret.h"

namespace lumbra::provision {
namespace {

namespace ini = platform::ini;

// Through the settings table, so that an organisation's policy counts.
std::string Read(const std::string& config_ini, const app::TextSetting& setting) {
    return app::ReadSettingAt(app::App(), config_ini, setting);
}

// A setting the policy locks is left as it is; that is no failure.
bool Write(const std::string& config_ini, const app::TextSetting& setting, std::string_view value) {
    return app::WriteSettingAt(app::App(), config_ini, setting.file, setting.section, setting.key,
                               value) ||
           app::PolicyLocks(app::App(), setting);
}

// Case is ignored, and any other text falls back to System, an empty value included, so a missing
// or mistyped key gives the default mode.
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
            // System breaks out instead of returning, so the return after the switch also covers a
            // value outside the enum.
            break;
    }
    return "system";
}

NetworkSettings ReadNetworkSettings(const std::string& config_ini) {
    NetworkSettings settings;
    // An empty path means no settings file is known, so the defaults come back without reading the
    // settings table.
    if (config_ini.empty()) {
        return settings;
    }
    settings.mode = ModeFromName(Read(config_ini, app::settings::kProxyMode));
    settings.proxy_address = Read(config_ini, app::settings::kProxyAddress);
    settings.proxy_user = Read(config_ini, app::settings::kProxyUser);
    // Only a login that is used asks the keyring for its password.
    if (settings.mode == ProxyMode::Manual && !settings.proxy_user.empty()) {
        settings.proxy_password = ReadProxyPassword(config_ini);
    }
    settings.extra_ca_file = Read(config_ini, app::settings::kExtraCaFile);
    return settings;
}

bool WriteNetworkSettings(const std::string& config_ini, const NetworkSettings& settings,
                          PasswordWrite password) {
    // Each write comes before `&& ok`, so one failure does not skip the later fields; ok only
    // records it.
    bool ok = Write(config_ini, app::settings::kProxyMode, ProxyModeName(settings.mode));
    ok = Write(config_ini, app::settings::kProxyAddress, settings.proxy_address) && ok;
    ok = Write(config_ini, app::settings::kProxyUser, settings.proxy_user) && ok;
    // With KeepStored the password field is ignored and the stored password stays.
    if (password == PasswordWrite::Store) {
        ok = StoreProxyPassword(config_ini, settings.proxy_password) && ok;
    }
    ok = Write(config_ini, app::settings::kExtraCaFile, settings.extra_ca_file) && ok;
    return ok;
}

NetworkSettings CurrentNetworkSettings() {
    return ReadNetworkSettings(app::SettingsFilePath(app::App(), app::SettingsFile::UserConfig));
}

}  // namespace lumbra::provision
