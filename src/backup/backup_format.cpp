/*
 * Decides whether an archive entry name is allowed: one of the three fixed names, or the gateway
 * prefix followed by slash-separated plain components.
 */
#include "backup/backup_format.h"

namespace lumbra::backup {

bool ValidEntryName(std::string_view name) {
    if (name.empty() || name.size() > kMostNameBytes) {
        return false;
    }
    if (name == kManifestEntry || name == kSettingsEntry || name == kSecretsEntry) {
        return true;
    }
    if (!name.starts_with(kGatewayPrefix)) {
        return false;
    }
    std::string_view rest = name.substr(std::string_view(kGatewayPrefix).size());
    if (rest.empty()) {
        return false;
    }
    // Each pass checks one component up to the next slash; "gateway/a//b" fails on the empty part
    // between the slashes, and a trailing slash fails the same way.
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        for (const char c : part) {
            // Bytes above 0x7F pass, so UTF-8 names are accepted.
            if (static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == 0x7F) {
                return false;
            }
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        rest.remove_prefix(slash + 1);
    }
}

}  // namespace lumbra::backup
