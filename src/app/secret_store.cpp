/*
 * Keeps named secrets in the desktop keyring when one answers, and otherwise in the secrets
 * section of the per-user settings file. Open tries the keyring once, and that choice holds for
 * the store's life. Read prefers a keyring value and falls back to the file. Write and
 * MoveToKeyring delete the file copy only once the keyring has the value. SecretNames gives the
 * name list that MoveToKeyring and RemoveAll take.
 */
#include "app/secret_store.h"

#include <algorithm>

#include "app/app_context.h"
#include "app/log_file.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"

namespace lumbra::app {
namespace {

namespace ini = platform::ini;

constexpr const char* kSection = settings::kSecrets.section;
// The provider count read from the catalog is clamped to 0..256.
constexpr int kMostProviders = 256;
constexpr std::size_t kKeyNameChars = 1024;
// One mebi-character limit, used only when moving a file value into the keyring.
constexpr std::size_t kWholeValueChars = std::size_t{1} << 20;

// The programs' own secrets are read from the file through this store, so
// their keys must lie in its section.
static_assert(std::string_view(settings::kGatewayToken.section) == kSection);
static_assert(std::string_view(settings::kProxyPassword.section) == kSection);

}  // namespace

SecretStore::SecretStore(std::string user_config) : user_config_(std::move(user_config)) {}

SecretStore::SecretStore(std::string user_config, std::optional<platform::Keyring> keyring)
    : user_config_(std::move(user_config)), keyring_(std::move(keyring)) {}

// Without a keyring the store works from the file alone; place() reports which case holds.
SecretStore SecretStore::Open(const AppContext& context) {
    auto keyring = platform::Keyring::Connect(kDataFolderName);
    LogLine(keyring ? "Secrets are kept in the desktop keyring"
                    : "No desktop keyring answers; secrets are kept in the private settings file");
    return SecretStore(SettingsFilePath(context, SettingsFile::UserConfig), std::move(keyring));
}

SecretPlace SecretStore::place() const {
    return keyring_ ? SecretPlace::kKeyring : SecretPlace::kPrivateFile;
}

// Empty when there is no file path or no name. Otherwise at most kSecretFileChars characters are
// read.
std::string SecretStore::FileValue(std::string_view name) const {
    if (user_config_.empty() || name.empty()) {
        return {};
    }
    return ini::ReadText(user_config_, kSection, name, "", kSecretFileChars);
}

std::string SecretStore::Read(std::string_view name) const {
    if (name.empty()) {
        return {};
    }
    // A keyring that has no value for the name falls through to the file, so a secret not yet
    // moved is still found.
    if (keyring_) {
        auto found = keyring_->Read(name);
        if (found.found == platform::Keyring::Found::kValue) {
            return std::move(found.value);
        }
    }
    return FileValue(name);
}

bool SecretStore::Write(std::string_view name, std::string_view value) const {
    if (name.empty()) {
        return false;
    }
    if (keyring_ && keyring_->Write(name, value)) {
        // The file copy is dropped so the value lives in one place. Otherwise Read would fall back
        // to that older copy if the keyring later lost the value.
        if (!user_config_.empty() && ini::HasKey(user_config_, kSection, name)) {
            ini::DeleteKey(user_config_, kSection, name);
        }
        return true;
    }
    if (keyring_) {
        LogLine("The keyring did not take a secret; it is kept in the private settings file");
    }
    // False for an empty name, a missing file path or a failed file write.
    return !user_config_.empty() && ini::WriteText(user_config_, kSection, name, value);
}

void SecretStore::Remove(std::string_view name) const {
    if (name.empty()) {
        return;
    }
    // Removes from both places, since either one may hold the value.
    if (keyring_) {
        keyring_->Remove(name);
    }
    if (!user_config_.empty() && ini::HasKey(user_config_, kSection, name)) {
        ini::DeleteKey(user_config_, kSection, name);
    }
}

void SecretStore::MoveToKeyring(
    const std::vector<std::string>& names,
    const std::function<void(std::string_view name)>& after_write) const {
    if (!keyring_ || user_config_.empty()) {
        return;
    }
    for (const std::string& name : names) {
        if (name.empty() || !ini::HasKey(user_config_, kSection, name)) {
            continue;
        }
        // Whole, however long: the file's copy goes once the keyring has it.
        const std::string value = ini::ReadText(user_config_, kSection, name, "", kWholeValueChars);
        // An empty file value is not written to the keyring; its key is just deleted from the
        // file.
        if (!value.empty()) {
            if (!keyring_->Write(name, value)) {
                LogLine("A secret could not be moved into the keyring; it stays in the file");
                // `continue` skips the deletion below, so the file copy stays when the keyring
                // refuses.
                continue;
            }
            if (after_write) {
                after_write(name);
            }
        }
        ini::DeleteKey(user_config_, kSection, name);
    }
}

void SecretStore::RemoveAll(const std::vector<std::string>& names) const {
    if (keyring_) {
        // The keyring is cleared as a whole, and then each named key is also removed from the
        // file.
        keyring_->RemoveAll();
    }
    for (const std::string& name : names) {
        Remove(name);
    }
}

std::vector<std::string> SecretNames(const AppContext& context) {
    // The program's own secrets come first, followed by each provider key name in catalog order.
    std::vector<std::string> names(std::begin(kProgramSecrets), std::end(kProgramSecrets));
    const std::string catalog_file = SettingsFilePath(context, SettingsFile::Catalog);
    if (catalog_file.empty() || !platform::PathExists(catalog_file)) {
        return names;
    }
    const auto catalog = ini::ProfileSnapshot::Read(catalog_file, ini::FileText::Detect);
    const IntSetting& count_setting = settings::kProviderCount;
    // Example: a count of 300 becomes 256 and -1 becomes 0, so a bad catalog cannot make the loop
    // run long or negative.
    const int count = std::clamp(
        catalog.ReadInt(count_setting.section, count_setting.key, count_setting.fallback), 0,
        kMostProviders);
    const TextSetting& key_name = settings::kProviderKeyName;
    for (int i = 0; i < count; ++i) {
        std::string name = catalog.ReadText(NumberedSection(key_name.section, {i}), key_name.key,
                                            key_name.fallback, kKeyNameChars);
        // Empty names and names already listed are skipped, so each name appears once.
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

}  // namespace lumbra::app
