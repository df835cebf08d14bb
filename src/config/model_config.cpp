#include "config/model_config.h"

#include <algorithm>

#include "app/app_context.h"
#include "app/language_file.h"
#include "app/settings_layout.h"
#include "app/settings_policy.h"
#include "config/json_text.h"
#include "config/local_server.h"
#include "config/model_price.h"
#include "platform/ascii_text.h"
#include "platform/atomic_file.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "profiles/profile_paths.h"
#include "profiles/profile_secrets.h"

namespace lumbra::config {
namespace {

namespace ini = platform::ini;
namespace settings = app::settings;

// These readers take the section apart from the entry: the name of a
// numbered section is made once and serves every key read from it.

int Count(const ini::ProfileSnapshot& file, std::string_view section,
          const app::IntSetting& count) {
    return std::clamp(file.ReadInt(section, count.key, count.fallback), 0, kMaxCatalogCount);
}

bool Flag(const ini::ProfileSnapshot& file, std::string_view section, const app::IntSetting& flag) {
    return file.ReadInt(section, flag.key, flag.fallback) != 0;
}

std::string Text(const ini::ProfileSnapshot& file, std::string_view section,
                 const app::TextSetting& text) {
    return file.ReadText(section, text.key, text.fallback, text.buffer_chars);
}

// Sets `field` only when the file has a non-empty value, as the catalog
// reader does for every text field.
void TakeText(const ini::ProfileSnapshot& file, std::string_view section,
              const app::TextSetting& text, std::string& field) {
    std::string value = Text(file, section, text);
    if (!value.empty()) {
        field = std::move(value);
    }
}

bool IsDoubao(const ProviderInfo& provider) {
    return platform::EqualsIgnoreAsciiCase(provider.name, "doubao");
}

// The endpoint id of a "doubao" model from [Doubao] <show>; with both id and
// show set, the config's placeholder becomes the id.
void ApplyDoubaoEndpoint(ModelInfo& model, const ini::ProfileSnapshot& data_ini) {
    const app::OpenSection& endpoints = settings::kDoubaoEndpoints;
    model.id = model.show.empty()
                   ? std::string()
                   : data_ini.ReadText(endpoints.section, model.show, "", endpoints.buffer_chars);
    if (!model.id.empty() && !model.show.empty()) {
        ReplaceAll(model.config, DoubaoPlaceholder(model.index), model.id);
    }
}

Json::Value ReadGatewayDocument(const std::string& path) {
    const auto text = platform::ReadWholeFile(path);
    if (!text) {
        return Json::Value();
    }
    return ParseJsonText(*text).value_or(Json::Value());
}

// The record at `key`, or null.
template <typename Map>
auto Find(Map& records, int key) -> decltype(&records.begin()->second) {
    const auto it = records.find(key);
    return it == records.end() ? nullptr : &it->second;
}

}  // namespace

std::string DoubaoPlaceholder(int model_index) {
    return "DOUBAO_M" + std::to_string(model_index);
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) {
        return;
    }
    for (std::size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

ProviderInfo* ModelStore::Provider(int index) {
    return Find(providers, index);
}
const ProviderInfo* ModelStore::Provider(int index) const {
    return Find(providers, index);
}
AgentGroup* ModelStore::Group(int index) {
    return Find(agent_groups, index);
}
const AgentGroup* ModelStore::Group(int index) const {
    return Find(agent_groups, index);
}

ModelInfo* ModelStore::Model(int provider, int model) {
    ProviderInfo* owner = Provider(provider);
    return owner == nullptr ? nullptr : Find(owner->models, model);
}

const AgentTemplate* ModelStore::Template(int group, int item) const {
    const AgentGroup* owner = Group(group);
    return owner == nullptr ? nullptr : Find(owner->items, item);
}

// Through the settings table, which leaves what an organisation's policy
// locks as it is.
bool ModelStore::Write(const app::IntSetting& setting, int value) const {
    return WriteText(setting.section, setting.key, std::to_string(value));
}

bool ModelStore::Write(const app::TextSetting& setting, std::string_view value) const {
    return WriteText(setting.section, setting.key, value);
}

bool ModelStore::WriteText(std::string_view section, std::string_view key,
                           std::string_view value) const {
    return app::WriteSettingAt(app::App(), data_ini_path, app::SettingsFile::UserConfig, section,
                               key, value);
}

std::shared_ptr<const app::SecretStore> ModelStore::Secrets() const {
    return secrets != nullptr ? secrets : std::make_shared<const app::SecretStore>(data_ini_path);
}

CModelConfig& ModelConfig() {
    static CModelConfig config;
    return config;
}

void CModelConfig::LoadSettings(const app::AppContext& context) {
    std::lock_guard lock(mutex_);
    ModelStore& store = store_;
    // The setup's choices come from the profile in use; for the first that
    // is the shared Config.ini, as it always was.
    const profiles::ProfilePaths profile = profiles::ActiveProfile(context.data_folder);
    store.data_ini_path = profile.settings_file;
    store.shared_ini_path = app::SettingsFilePath(context, app::SettingsFile::UserConfig);
    store.program_ini_path = app::SettingsFilePath(context, app::SettingsFile::ProgramConfig);
    store.auto_update = true;
    // The update choice and the standby server start as they always do in
    // a new run, unless an organisation's policy names them: then they
    // start as the policy has them (a preset only while the user's file has
    // no choice of its own).
    if (context.policy != nullptr &&
        context.policy->Find(settings::kCanUpdate.section, settings::kCanUpdate.key) != nullptr) {
        const int can_update = app::ReadSetting(context, settings::kCanUpdate);
        store.auto_update = can_update != 0;
        store.auto_install = can_update == 2;
    }
    if (context.policy != nullptr &&
        context.policy->Find(settings::kStandbyServer.section, settings::kStandbyServer.key) !=
            nullptr) {
        store.standby_server = app::ReadSetting(context, settings::kStandbyServer) != 0 ? 1 : 0;
    }
    store.enable_shadow = app::ReadSetting(context, settings::kEnableShadow);
    // Through the settings table, so an organisation's policy holds for the
    // profile's own file too.
    const auto read_int = [&](const app::IntSetting& setting) {
        return store.data_ini_path.empty()
                   ? setting.fallback
                   : app::ReadSettingAt(context, store.data_ini_path, setting);
    };
    const auto read_text = [&](const app::TextSetting& setting) {
        return store.data_ini_path.empty()
                   ? std::string(setting.fallback)
                   : app::ReadSettingAt(context, store.data_ini_path, setting);
    };
    store.selected_provider = read_int(settings::kSelectedProvider);
    store.selected_model = read_int(settings::kSelectedModel);
    if (std::string token = read_text(settings::kGatewayToken); !token.empty()) {
        store.gateway_token = std::move(token);
    }
    if (std::string agent = read_text(settings::kCurrentAgent); !agent.empty()) {
        store.current_agent = std::move(agent);
    }
    if (!context.data_folder.empty()) {
        store.state_folder = profile.state_folder + "/";
        platform::CreateFolders(store.state_folder + "workspace", 0700);
    }
}

void CModelConfig::OpenSecrets(const app::AppContext& context) {
    if (Locked([](const ModelStore& store) { return store.secrets != nullptr; })) {
        return;
    }
    // Outside the lock: the keyring may wait for the user.
    auto opened = std::make_shared<const app::SecretStore>(profiles::OpenActiveSecrets(context));
    opened->MoveToKeyring(app::SecretNames(context));
    Locked([&](ModelStore& store) {
        if (store.secrets == nullptr) {
            store.secrets = std::move(opened);
        }
    });
}

void CModelConfig::LoadSecrets() {
    const auto [secrets, names] = Locked([](const ModelStore& store) {
        std::vector<std::string> key_names;
        for (const auto& [index, provider] : store.providers) {
            key_names.push_back(provider.api_key_name);
        }
        return std::pair{store.Secrets(), key_names};
    });
    const std::string token = secrets->Read(app::kGatewayTokenSecret);
    std::map<std::string, std::string> keys;
    for (const std::string& name : names) {
        if (!name.empty() && !keys.contains(name)) {
            keys[name] = secrets->Read(name);
        }
    }
    Locked([&](ModelStore& store) {
        if (!token.empty()) {
            store.gateway_token = token;
        }
        for (auto& [index, provider] : store.providers) {
            if (const auto found = keys.find(provider.api_key_name); found != keys.end()) {
                provider.api_key = found->second;
            }
        }
    });
}

void CModelConfig::LoadCatalog(const app::AppContext& context) {
    const std::string catalog_file = app::SettingsFilePath(context, app::SettingsFile::Catalog);
    std::lock_guard lock(mutex_);
    ModelStore& store = store_;
    // A reload after a refresh starts over: nothing of the old catalog stays.
    store.providers.clear();
    store.agent_groups.clear();
    store.currency.clear();
    // Each file is read and turned into UTF-8 once. The catalog comes from
    // elsewhere and may be in another encoding; its text is written on into
    // kestrune.json and Config.ini (always UTF-8) and compared with what they
    // hold at the next start, so it must already be the text written.
    const ini::ProfileSnapshot catalog =
        ini::ProfileSnapshot::Read(catalog_file, ini::FileText::Detect);
    const ini::ProfileSnapshot data_ini =
        ini::ProfileSnapshot::Read(store.data_ini_path, ini::FileText::Utf8);

    // The language file names each group, template, provider and model by
    // its catalog section, in its own sections "Agent" and "Model".
    int templates_left = kMaxCatalogEntries;
    const int groups =
        Count(catalog, settings::kAgentGroupCount.section, settings::kAgentGroupCount);
    for (int i = 0; i < groups; ++i) {
        const std::string section = app::NumberedSection(settings::kAgentGroupOpen.section, {i});
        AgentGroup& group = store.agent_groups[i];
        group.index = i;
        group.name = app::GetText(context, section, "Agent");
        group.open = Flag(catalog, section, settings::kAgentGroupOpen);
        const int items = std::min(Count(catalog, section, settings::kAgentCount), templates_left);
        templates_left -= items;
        for (int j = 0; j < items; ++j) {
            const std::string item_section =
                app::NumberedSection(settings::kAgentOpen.section, {i, j});
            AgentTemplate& item = group.items[j];
            item.index = j;
            item.name = app::GetText(context, item_section, "Agent");
            item.tip = app::GetTextOrEmpty(context, item_section + "_Tip", "Agent");
            item.open = Flag(catalog, item_section, settings::kAgentOpen);
            TakeText(catalog, item_section, settings::kAgentFile, item.file);
        }
    }

    // A code the gateway would refuse is not passed on to it.
    store.currency =
        CurrencyCode(Text(catalog, settings::kCatalogCurrency.section, settings::kCatalogCurrency));

    int models_left = kMaxCatalogEntries;
    const int providers =
        Count(catalog, settings::kProviderCount.section, settings::kProviderCount);
    for (int i = 0; i < providers; ++i) {
        const std::string section = app::NumberedSection(settings::kProviderName.section, {i});
        ProviderInfo& provider = store.providers[i];
        provider.index = i;
        provider.suggest = Flag(catalog, section, settings::kProviderSuggest);
        provider.open = Flag(catalog, section, settings::kProviderOpen);
        provider.show_apikey = Flag(catalog, section, settings::kProviderShowApiKey);
        provider.display_name = app::GetText(context, section, "Model");
        TakeText(catalog, section, settings::kProviderName, provider.name);
        TakeText(catalog, section, settings::kProviderIcon, provider.icon);
        TakeText(catalog, section, settings::kProviderBaseUrl, provider.base_url);
        // The local model server listens where the user said it does.
        if (IsLocalProvider(provider)) {
            const app::TextSetting& local = settings::kLocalServerUrl;
            if (std::string address = app::ReadSettingAt(context, store.data_ini_path, local);
                !address.empty()) {
                provider.base_url = std::move(address);
            }
        }
        TakeText(catalog, section, settings::kProviderKeyName, provider.api_key_name);
        TakeText(catalog, section, settings::kProviderApi, provider.api);
        const app::OpenSection& secrets = settings::kSecrets;
        provider.api_key = provider.api_key_name.empty()
                               ? std::string()
                               : data_ini.ReadText(secrets.section, provider.api_key_name, "",
                                                   secrets.buffer_chars);
        const int models = std::min(Count(catalog, section, settings::kModelCount), models_left);
        models_left -= models;
        for (int j = 0; j < models; ++j) {
            const std::string model_section =
                app::NumberedSection(settings::kModelId.section, {i, j});
            ModelInfo& model = provider.models[j];
            model.index = j;
            model.suggest = Flag(catalog, model_section, settings::kModelSuggest);
            model.open = Flag(catalog, model_section, settings::kModelOpen);
            model.tip = app::GetText(context, model_section, "Model");
            TakeText(catalog, model_section, settings::kModelId, model.id);
            TakeText(catalog, model_section, settings::kModelShow, model.show);
            TakeText(catalog, model_section, settings::kModelConfig, model.config);
            if (IsDoubao(provider)) {
                ApplyDoubaoEndpoint(model, data_ini);
            }
        }
    }

    // Custom models the user typed in earlier runs.
    const int customs =
        Count(data_ini, settings::kCustomModelCount.section, settings::kCustomModelCount);
    for (int k = 0; k < customs; ++k) {
        const std::string section = app::NumberedSection(settings::kCustomModelId.section, {k});
        const int p = data_ini.ReadInt(section, settings::kCustomModelProvider.key,
                                       settings::kCustomModelProvider.fallback);
        ProviderInfo* provider =
            (p < 0 || p >= store.ProviderCount()) ? nullptr : store.Provider(p);
        if (provider == nullptr) {
            continue;
        }
        const std::string id = Text(data_ini, section, settings::kCustomModelId);
        if (id.empty()) {
            continue;
        }
        bool known = false;
        for (const auto& [index, model] : provider->models) {
            known = known || platform::EqualsIgnoreAsciiCase(model.id, id);
        }
        if (known) {
            continue;
        }
        ModelInfo model;
        model.index = static_cast<int>(provider->models.size());
        model.suggest = Flag(data_ini, section, settings::kCustomModelSuggest);
        model.open = true;
        model.id = id;
        model.show = Text(data_ini, section, settings::kCustomModelShow);
        model.tip = Text(data_ini, section, settings::kCustomModelTip);
        model.config = Text(data_ini, section, settings::kCustomModelConfig);
        model.custom_entry = k;
        if (IsDoubao(*provider)) {
            ApplyDoubaoEndpoint(model, data_ini);
        }
        provider->models[model.index] = std::move(model);
    }

    store.gateway_document = store.state_folder.empty()
                                 ? Json::Value()
                                 : ReadGatewayDocument(store.state_folder + "kestrune.json");
}

}  // namespace lumbra::config
