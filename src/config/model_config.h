#pragma once
// The catalog of model providers, models and agent templates, and the
// user's selections: one process-wide store, guarded by one mutex because
// the select-model worker changes it while the UI thread reads it for the
// page.

#include <json/value.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/secret_store.h"
#include "app/settings_layout.h"

namespace lumbra::app {
struct AppContext;
}

namespace lumbra::config {

struct ModelInfo {
    bool suggest = false;
    bool open = true;
    int index = 0;
    std::string id;
    std::string show;  // display name, also the alias in the gateway file
    std::string tip;
    std::string config;  // one JSON object describing the model to the gateway
    // For a model the user typed in: its entry's number in the data folder's
    // Config.ini ([Model_<n>]); -1 for a model of the catalog.
    int custom_entry = -1;
};

struct ProviderInfo {
    bool suggest = false;
    bool open = true;
    bool show_apikey = false;  // true: the key itself goes into the gateway file
    int index = 0;
    std::string name;  // identifier in the gateway file; "doubao" switches on endpoint ids
    std::string display_name;
    std::string icon;
    std::map<int, ModelInfo> models;
    std::string base_url;
    std::string api_key_name;  // [Setting] key of the user's key, and its environment variable
    std::string api_key;
    std::string api;  // API style as the gateway names it
};

struct AgentTemplate {
    bool open = true;
    int index = 0;
    std::string name;
    std::string tip;   // one line on what the template does; may be empty
    std::string file;  // archive under <program folder>/locales/data/
};

struct AgentGroup {
    bool open = true;
    int index = 0;
    std::string name;
    std::map<int, AgentTemplate> items;
};

// The data of the store. Only touch it through CModelConfig::Locked.
struct ModelStore {
    bool loaded = false;
    bool auto_update = true;
    // With auto_update: the new version downloads as soon as it is found,
    // instead of being offered first.
    bool auto_install = false;
    // The profile's settings file, which holds the setup's choices; for
    // the first profile it is the shared one.
    std::string data_ini_path;
    // The per-user Config.ini every profile shares (language, network,
    // updates); empty: the same as data_ini_path.
    std::string shared_ini_path;
    std::string program_ini_path;
    int standby_server = 0;
    int enable_shadow = 1;
    std::string state_folder;  // "<data folder>/.kestrune/", with the trailing slash
    std::string gateway_token;
    int selected_provider = 0;
    int selected_model = 0;
    std::string current_agent;
    Json::Value gateway_document;  // null until a valid kestrune.json is read or written
    std::map<int, ProviderInfo> providers;
    // The currency of the catalog's prices ("USD"); empty when it names none.
    std::string currency;
    std::map<int, AgentGroup> agent_groups;
    // Object-store credentials from the start-up configuration fetch.
    std::string account_id;
    std::string access_key;
    std::string secret_key;
    std::string bucket;
    // Where the token and the keys are kept, once the start-up worker has
    // asked the session for its keyring; until then nothing is known.
    std::shared_ptr<const app::SecretStore> secrets;

    const std::string& SharedIniPath() const {
        return shared_ini_path.empty() ? data_ini_path : shared_ini_path;
    }

    // The opened store, or the private file while none is.
    std::shared_ptr<const app::SecretStore> Secrets() const;

    ProviderInfo* Provider(int index);
    const ProviderInfo* Provider(int index) const;
    ModelInfo* Model(int provider, int model);
    AgentGroup* Group(int index);
    const AgentGroup* Group(int index) const;
    const AgentTemplate* Template(int group, int item) const;
    int ProviderCount() const { return static_cast<int>(providers.size()); }
    int GroupCount() const { return static_cast<int>(agent_groups.size()); }

    // Writers of the data-folder Config.ini (integers as decimal text): a
    // setting of the per-user file, or any key of a numbered or open section
    // of the table.
    bool Write(const app::IntSetting& setting, int value) const;
    bool Write(const app::TextSetting& setting, std::string_view value) const;
    bool WriteText(std::string_view section, std::string_view key, std::string_view value) const;
};

class CModelConfig {
  public:
    template <typename F>
    decltype(auto) Locked(F&& function) {
        std::lock_guard lock(mutex_);
        return function(store_);
    }
    template <typename F>
    decltype(auto) Locked(F&& function) const {
        std::lock_guard lock(mutex_);
        return function(store_);
    }

    // Paths, the [Setting] selections and the state folders (created).
    void LoadSettings(const app::AppContext& context);
    // The catalog from cd.dat (else the program Config.ini), the custom models
    // of the per-user Config.ini and the gateway document. Sets nothing of
    // `loaded`: the caller sets it once everything else is in place.
    void LoadCatalog(const app::AppContext& context);
    // Asks the session for its keyring (once; the user may be asked to
    // unlock it) and moves the secrets still in the per-user Config.ini
    // there. Worker thread only.
    void OpenSecrets(const app::AppContext& context);
    // The token and the providers' keys from the secret store, over what
    // LoadSettings and LoadCatalog found in the file. Worker thread only.
    void LoadSecrets();

  private:
    mutable std::mutex mutex_;
    ModelStore store_;
};

// The one store of this process.
CModelConfig& ModelConfig();

// The most records one count of the catalog or of the custom models makes
// (counts are taken between 0 and this), and the most models and templates
// the catalog makes in all. A catalog names a few dozen; counts beyond these
// come from a damaged or hostile file, and taken at their word they would
// have start-up make and read records for hours, and the page's lists grow
// past what a page can take.
inline constexpr int kMaxCatalogCount = 256;
inline constexpr int kMaxCatalogEntries = 1024;

// The placeholder of a "doubao" model's config text: "DOUBAO_M<j>".
std::string DoubaoPlaceholder(int model_index);
// Replaces every occurrence of `from` in `text` by `to`.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to);

}  // namespace lumbra::config
