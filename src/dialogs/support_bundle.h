#pragma once
// The support bundle: the logs, the gateway's log, the network check, the
// versions and the settings in one archive, with every key, token and
// password replaced by a mark, shown as a list before it is saved.

#include <string>
#include <vector>

#include "app/app_context.h"
#include "config/model_config.h"

namespace lumbra::dialogs {

inline constexpr char kSecretMark[] = "********";

struct BundleItem {
    std::string name;     // the file's name in the archive
    std::string content;  // already masked
};

// Replaces every occurrence of each secret (of at least four characters) in
// `text` by the mark; with `by_name` (settings files), also the value of
// every INI line or JSON member whose name speaks of a key, token, secret or
// password.
std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets,
                        bool by_name = true);

// The secrets of this user: the providers' keys, the gateway token, the
// object store's keys and the proxy password.
std::vector<std::string> KnownSecrets(const app::AppContext& context,
                                      const config::CModelConfig& store);

// The bundle's files: run.log, gateway.log, network-check.txt, versions.txt,
// Config.ini and kestrune.json (those that exist), all masked.
std::vector<BundleItem> CollectSupportBundle(const app::AppContext& context,
                                             const config::CModelConfig& store,
                                             const std::string& network_report);

// Writes the files into a zip archive at `path` (owner-only), replacing one
// that is there. False when it could not be written whole.
bool WriteSupportBundle(const std::vector<BundleItem>& items, const std::string& path);

}  // namespace lumbra::dialogs
