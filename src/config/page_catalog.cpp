/*
 * Builds the answers the page gets from the model and agent store, and takes the page's choice of
 * agent template. Each function reads the store inside CModelConfig::Locked, so the UI thread sees
 * one consistent state while the worker may change it. The two config builders put each provider
 * or group, and each model or template in it, into the outer object as styled JSON text, and send
 * the whole as Base64. FunSelectAgent records the chosen template's file in SelectModelState and
 * leaves the store as it is.
 */
#include "config/page_catalog.h"

#include <optional>

#include "app/app_context.h"
#include "app/settings_policy.h"
#include "config/styled_json.h"
#include "platform/ascii_text.h"
#include "provision/base64.h"

namespace lumbra::config {

// A function-local static, so it is built once, on first use, thread-safely.
SelectModelState& SelectState() {
    static SelectModelState state;
    return state;
}

int FunInit(const CModelConfig& config) {
    return config.Locked([](const ModelStore& store) {
        if (!store.loaded) {
            return 0;
        }
        // 0 before the store is loaded, 2 when the gateway document is an object with at least one
        // member, otherwise 1.
        return store.gateway_document.isObject() && !store.gateway_document.getMemberNames().empty()
                   ? 2
                   : 1;
    });
}

std::string FunGetModelConfig(const CModelConfig& config) {
    return config.Locked([](const ModelStore& store) {
        Json::Value outer(Json::objectValue);
        outer["sub_count"] = store.ProviderCount();
        for (int i = 0; i < store.ProviderCount(); ++i) {
            const ProviderInfo* provider = store.Provider(i);
            if (provider == nullptr) {
                continue;
            }
            const bool provider_selected = i == store.selected_provider;
            Json::Value object(Json::objectValue);
            object["index"] = provider->index;
            object["name"] = provider->display_name;
            object["icon"] = provider->icon;
            object["apikey"] = provider->api_key;
            object["count"] = static_cast<int>(provider->models.size());
            object["open"] = provider->open;
            object["is_selected"] = provider_selected;
            // What the prices of a model the user enters are in.
            object["currency"] = store.currency.empty() ? std::string("USD") : store.currency;
            // Models are looked up by key 0 to size-1; custom models are given the next free key
            // at load, so catalog and custom models fill that range, and a missing key is skipped.
            for (int j = 0; j < static_cast<int>(provider->models.size()); ++j) {
                const auto it = provider->models.find(j);
                if (it == provider->models.end()) {
                    continue;
                }
                const ModelInfo& model = it->second;
                Json::Value entry(Json::objectValue);
                entry["index"] = model.index;
                entry["name"] = model.show;
                entry["id"] = model.id;
                entry["tip"] = model.tip;
                entry["open"] = model.open;
                entry["is_suggest"] = model.suggest;
                // Selected only inside the selected provider: with selected_provider 1 and
                // selected_model 0, model 0 of provider 0 is not marked.
                entry["is_selected"] = provider_selected && model.index == store.selected_model;
                // Each entry is nested as text, so the page parses the outer object and then each
                // "mode<j>" and "sub<i>" string.
                object["mode" + std::to_string(j)] = StyledJson(entry);
            }
            outer["sub" + std::to_string(i)] = StyledJson(object);
        }
        return provision::EncodeBase64(StyledJson(outer));
    });
}

std::string FunGetAgentConfig(const CModelConfig& config) {
    return config.Locked([](const ModelStore& store) {
        // An empty current_agent matches nothing, not even a template with an empty file; case is
        // ignored.
        const auto is_current = [&](const AgentTemplate& item) {
            return !store.current_agent.empty() &&
                   platform::EqualsIgnoreAsciiCase(store.current_agent, item.file);
        };
        Json::Value outer(Json::objectValue);
        outer["sub_count"] = store.GroupCount();
        for (int i = 0; i < store.GroupCount(); ++i) {
            const AgentGroup* group = store.Group(i);
            if (group == nullptr) {
                continue;
            }
            Json::Value object(Json::objectValue);
            object["index"] = group->index;
            object["name"] = group->name;
            object["count"] = static_cast<int>(group->items.size());
            object["open"] = group->open;
            bool any_selected = false;
            for (int j = 0; j < static_cast<int>(group->items.size()); ++j) {
                const auto it = group->items.find(j);
                if (it == group->items.end()) {
                    continue;
                }
                const AgentTemplate& item = it->second;
                Json::Value entry(Json::objectValue);
                entry["index"] = item.index;
                entry["name"] = item.name;
                // The "tip" key is left out instead of being sent empty.
                if (!item.tip.empty()) {
                    entry["tip"] = item.tip;
                }
                entry["open"] = item.open;
                entry["is_selected"] = is_current(item);
                any_selected = any_selected || is_current(item);
                object["agent" + std::to_string(j)] = StyledJson(entry);
            }
            // A group is marked selected when any of its templates is the current agent.
            object["is_selected"] = any_selected;
            outer["sub" + std::to_string(i)] = StyledJson(object);
        }
        return provision::EncodeBase64(StyledJson(outer));
    });
}

// Returns 1 when the request is recorded and 0 when it is refused; group and item both -1 asks for
// no template, which a policy lock allows only when the locked value is empty.
int FunSelectAgent(const CModelConfig& config, SelectModelState& state, int group, int item) {
    // The page offers no other template while one is locked; a request for
    // another is refused.
    const app::AppContext& context = app::App();
    const bool locked = app::PolicyLocks(context, app::settings::kCurrentAgent);
    const auto allowed = [&](const std::string& file) {
        return !locked || platform::EqualsIgnoreAsciiCase(
                              file, app::ReadSetting(context, app::settings::kCurrentAgent));
    };
    if (group == -1 && item == -1) {
        if (!allowed({})) {
            return 0;
        }
        state.set_requested_agent({});
        return 1;
    }
    // Exactly one -1 is neither a template nor "none".
    if (group == -1 || item == -1) {
        return 0;
    }
    const auto file = config.Locked([&](const ModelStore& store) -> std::optional<std::string> {
        // Out-of-range indexes and gaps in the maps give nothing, so the request is refused.
        if (group < 0 || group >= store.GroupCount() || store.Group(group) == nullptr) {
            return std::nullopt;
        }
        const AgentGroup& owner = *store.Group(group);
        if (item < 0 || item >= static_cast<int>(owner.items.size())) {
            return std::nullopt;
        }
        const AgentTemplate* chosen = store.Template(group, item);
        return chosen ? std::optional<std::string>(chosen->file) : std::nullopt;
    });
    // The policy check runs after the store's lock is released.
    if (!file || !allowed(*file)) {
        return 0;
    }
    // Only the request is recorded here; store.current_agent is not changed.
    state.set_requested_agent(*file);
    return 1;
}

}  // namespace lumbra::config
