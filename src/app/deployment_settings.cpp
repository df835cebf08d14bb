/*
 * Reads the deployment settings file into one DeploymentSettings. Every text key goes through the
 * same ini reader with an empty default and the same length limit. Secret values are wrapped as
 * SecretText straight away, so they leave this function only behind reveal().
 */
#include "app/deployment_settings.h"

#include "platform/ini_file.h"

namespace lumbra::app {
namespace {

constexpr std::size_t kValueChars = 4096;

}  // namespace

DeploymentSettings LoadDeploymentSettings(const std::string& path) {
    namespace ini = platform::ini;
    // Each text key shares the file path, the empty default and kValueChars; only the section and
    // key differ.
    const auto text = [&](const char* section, const char* key) {
        return ini::ReadText(path, section, key, "", kValueChars);
    };
    DeploymentSettings settings;
    settings.config_page = text("Servers", "ConfigPage");
    settings.config_server_base = text("Servers", "ConfigServerBase");
    settings.standby_server_base = text("Servers", "StandbyServerBase");
    settings.download_server = text("Servers", "DownloadServer");
    settings.update_server = text("Servers", "UpdateServer");
    settings.product_site = text("Servers", "ProductSite");
    settings.object_store_endpoint_form = text("ObjectStore", "EndpointForm");
    settings.promotion_name = text("Promotion", "ShortcutName");
    settings.promotion_address = text("Promotion", "ShortcutAddress");
    settings.config_sign_suffix = SecretText(text("Secrets", "ConfigSignSuffix"));
    settings.credential_key = SecretText(text("Secrets", "CredentialKey"));
    settings.skin_password = SecretText(text("Secrets", "SkinPassword"));
    settings.http_user = SecretText(text("Secrets", "HttpUser"));
    settings.http_password = SecretText(text("Secrets", "HttpPassword"));
    // The mask is read as an int with default 0, and only its low 16 bits are kept, so for example
    // 0x12345 becomes 0x2345.
    settings.language_mask =
        static_cast<std::uint16_t>(ini::ReadInt(path, "Secrets", "LanguageMask", 0) & 0xFFFF);
    settings.update_public_key = text("Secrets", "UpdatePublicKey");
    return settings;
}

}  // namespace lumbra::app
