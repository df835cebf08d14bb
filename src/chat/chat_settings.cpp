/*
 * Reads the gateway token and the per-provider API-key table from the settings files and keeps
 * them in one process-wide object guarded by a mutex. Load fills it from the files at start-up.
 * LoadSecrets later lays values from the secret store over them and marks the secrets as read,
 * which secrets_read reports. Both read outside the lock and swap the results in under it, so
 * readers on other threads never wait on file or keyring access.
 */
#include "chat/chat_settings.h"

#include "app/app_context.h"
#include "app/settings_layout.h"
#include "gateway/gateway_launch.h"
#include "gateway/gateway_port.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "profiles/profile_paths.h"

namespace lumbra::chat {

namespace ini = platform::ini;
namespace settings = app::settings;

// Entries run from index 0 to the catalog's provider count minus one, each read from its numbered
// section; a count of 0 or less gives an empty table. The catalog's text encoding is detected,
// while the user file is read as UTF-8.
ApiKeyTable ReadApiKeyTable(const std::string& catalog_file, const std::string& user_config) {
    ApiKeyTable table;
    if (catalog_file.empty() || !platform::PathExists(catalog_file)) {
        return table;
    }
    const auto catalog = ini::ProfileSnapshot::Read(catalog_file, ini::FileText::Detect);
    const auto user_settings = ini::ProfileSnapshot::Read(user_config, ini::FileText::Utf8);
    const app::IntSetting& count_setting = settings::kProviderCount;
    const app::TextSetting& key_name = settings::kProviderKeyName;
    const int count =
        catalog.ReadInt(count_setting.section, count_setting.key, count_setting.fallback);
    for (int i = 0; i < count; ++i) {
        const std::string section = app::NumberedSection(key_name.section, {i});
        ApiKeyEntry entry;
        entry.variable =
            catalog.ReadText(section, key_name.key, key_name.fallback, kApiKeyNameBufferChars);
        // An entry with no variable name is still stored, with an empty value, so every index
        // below the count is present in the table.
        entry.value = entry.variable.empty()
                          ? std::string()
                          : user_settings.ReadText(settings::kSecrets.section, entry.variable, "",
                                                   kApiKeyValueBufferChars);
        table.emplace(i, std::move(entry));
    }
    return table;
}

std::string ReadGatewayToken(const std::string& user_config) {
    const app::TextSetting& token = settings::kGatewayToken;
    return ini::ReadText(user_config, token.section, token.key, token.fallback, kTokenBufferChars);
}

void ChatSettings::Load(const app::AppContext& context) {
    // The token and keys of the profile in use.
    const std::string user_config = profiles::ActiveProfile(context.data_folder).settings_file;
    const std::string catalog = app::SettingsFilePath(context, app::SettingsFile::Catalog);
    std::string token = ReadGatewayToken(user_config);
    // Load leaves secrets_read_ untouched, so afterwards the secrets still count as unread.
    ApiKeyTable keys = ReadApiKeyTable(catalog, user_config);
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
    api_keys_ = std::move(keys);
}

void ChatSettings::LoadSecrets(const app::SecretStore& secrets) {
    // A copy taken under the lock; the secret store is then asked without holding the lock, since
    // asking may wait for the user.
    ApiKeyTable keys = api_keys();
    std::string token = secrets.Read(app::kGatewayTokenSecret);
    for (auto& [index, entry] : keys) {
        if (!entry.variable.empty()) {
            entry.value = secrets.Read(entry.variable);
        }
    }
    SetSecrets(std::move(token), std::move(keys));
}

std::string ChatSettings::token() const {
    std::lock_guard lock(mutex_);
    return token_;
}

ApiKeyTable ChatSettings::api_keys() const {
    std::lock_guard lock(mutex_);
    return api_keys_;
}

bool ChatSettings::secrets_read() const {
    std::lock_guard lock(mutex_);
    return secrets_read_;
}

void ChatSettings::SetSecrets(std::string token, ApiKeyTable api_keys) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
    api_keys_ = std::move(api_keys);
    secrets_read_ = true;
}

// Function-local static: built on the first call, with initialisation that is thread-safe since
// C++11.
ChatSettings& ChatConfig() {
    static ChatSettings settings;
    return settings;
}

std::string HomePage() {
    return config::GatewayUrlOf(app::App());
}

}  // namespace lumbra::chat
