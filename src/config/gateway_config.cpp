#include "config/gateway_config.h"

#include <json/writer.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "app/app_context.h"
#include "app/log_file.h"
#include "app/settings_layout.h"
#include "config/json_text.h"
#include "config/local_server.h"
#include "config/policy_spending_caps.h"
#include "platform/ascii_text.h"
#include "platform/atomic_file.h"
#include "platform/ini_file.h"

namespace lumbra::config {
namespace {

using platform::EqualsIgnoreAsciiCase;
namespace settings = app::settings;

// A member of an object whose name equals `name` without regard to ASCII
// letter case, or null.
const Json::Value* FindMember(const Json::Value& object, std::string_view name) {
    if (!object.isObject()) {
        return nullptr;
    }
    for (const std::string& member : object.getMemberNames()) {
        if (EqualsIgnoreAsciiCase(member, name)) {
            return &object[member];
        }
    }
    return nullptr;
}

// The section and provider names are matched exactly as the merge below
// writes them. A member that differs only in letter case ("Models", or
// "OpenAI" beside "openai") is not the one the merge appends to, so taking it
// for that one would never see the appended model, and every selection would
// append it once more.
bool IsListed(const Json::Value& document, const ProviderInfo& provider, const ModelInfo& model) {
    const Json::Value& models = document["models"];
    if (!models.isObject() || !models["providers"].isObject()) {
        return false;
    }
    const Json::Value& entry = models["providers"][provider.name];
    if (!entry.isObject() || !entry["models"].isArray()) {
        return false;
    }
    for (const Json::Value& listed : entry["models"]) {
        if (listed.isObject() && listed["id"].isConvertibleTo(Json::stringValue) &&
            EqualsIgnoreAsciiCase(listed["id"].asString(), model.id)) {
            return true;
        }
    }
    return false;
}

// The object at `name` inside `parent`, turning parent and member into
// objects when they are something else.
Json::Value& ObjectMember(Json::Value& parent, const std::string& name) {
    if (!parent.isObject()) {
        parent = Json::Value(Json::objectValue);
    }
    Json::Value& member = parent[name];
    if (!member.isObject()) {
        member = Json::Value(Json::objectValue);
    }
    return member;
}

// True when the text is nothing but references to variables ("${NAME}"),
// the form in which the gateway file may name a secret.
bool OnlyReferences(std::string_view text) {
    const auto name_start = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    const auto name_char = [&](char c) { return name_start(c) || (c >= '0' && c <= '9'); };
    std::size_t at = 0;
    while (at < text.size()) {
        if (!text.substr(at).starts_with("${") || at + 2 >= text.size() ||
            !name_start(text[at + 2])) {
            return false;
        }
        std::size_t end = at + 3;
        while (end < text.size() && name_char(text[end])) {
            ++end;
        }
        if (end >= text.size() || text[end] != '}') {
            return false;
        }
        at = end + 1;
    }
    return true;
}

// The model's "cost" as the gateway reads it. Cached tokens are left to the
// gateway, which prices them at the input rate when no rate of their own is
// named.
Json::Value CostOf(const ModelPrice& price) {
    // A whole price is written as one ("10", not "10.0"), as the catalog
    // writes its own.
    const auto amount = [](double value) {
        return value == std::floor(value) && value < 1e15
                   ? Json::Value(static_cast<Json::Int64>(value))
                   : Json::Value(value);
    };
    Json::Value cost(Json::objectValue);
    cost["input"] = amount(price.input);
    cost["output"] = amount(price.output);
    return cost;
}

// A value as one line of JSON, without a trailing newline.
std::string CompactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["emitUTF8"] = true;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// Gives a custom model `price`: its config text, its entry in Config.ini
// and, when the gateway's file lists it, the listed model's "cost". True
// when the file's document changed.
bool RepriceCustomModel(ModelStore& store, const ProviderInfo& provider, ModelInfo& model,
                        const ModelPrice& price) {
    auto parsed = ParseJsonText(model.config);
    if (!parsed || !parsed->isObject() || (*parsed)["cost"] == CostOf(price)) {
        return false;
    }
    (*parsed)["cost"] = CostOf(price);
    model.config = CompactJson(*parsed);
    store.WriteText(app::NumberedSection(settings::kCustomModelId.section, {model.custom_entry}),
                    settings::kCustomModelConfig.key, model.config);
    Json::Value& document = store.gateway_document;
    if (!IsListed(document, provider, model)) {
        return false;
    }
    for (Json::Value& listed : document["models"]["providers"][provider.name]["models"]) {
        if (listed.isObject() && listed["id"].isConvertibleTo(Json::stringValue) &&
            EqualsIgnoreAsciiCase(listed["id"].asString(), model.id)) {
            listed["cost"] = CostOf(price);
        }
    }
    return true;
}

}  // namespace

bool RemoveClearApiKeys(Json::Value& document, const std::map<int, ProviderInfo>& providers) {
    if (!document.isObject() || !document["models"].isObject() ||
        !document["models"]["providers"].isObject()) {
        return false;
    }
    Json::Value& listed = document["models"]["providers"];
    bool changed = false;
    for (const std::string& name : listed.getMemberNames()) {
        Json::Value& entry = listed[name];
        if (!entry.isObject() || !entry.isMember("apiKey")) {
            continue;
        }
        const Json::Value& key = entry["apiKey"];
        // An empty key is no secret: it is how a keyless local server is named.
        if (key.isString() && (key.asString().empty() || OnlyReferences(key.asString()))) {
            continue;
        }
        // The merge writes a provider under its catalog name exactly.
        std::string variable;
        for (const auto& [index, provider] : providers) {
            if (provider.name == name) {
                variable = provider.api_key_name;
                break;
            }
        }
        if (!variable.empty() && OnlyReferences("${" + variable + "}")) {
            entry["apiKey"] = "${" + variable + "}";
        } else {
            entry.removeMember("apiKey");
        }
        changed = true;
    }
    return changed;
}

void RemoveClearApiKeysFromGatewayFile(const app::AppContext& context) {
    CModelConfig catalog;
    catalog.LoadSettings(context);
    catalog.LoadCatalog(context);
    catalog.Locked([](ModelStore& store) { RemoveClearApiKeysFromDocument(store); });
}

bool RemoveClearApiKeysFromDocument(ModelStore& store) {
    if (store.state_folder.empty() ||
        !RemoveClearApiKeys(store.gateway_document, store.providers)) {
        return false;
    }
    ApplyPolicySpendingCaps(store.gateway_document, app::App());
    platform::ReplaceFileContents(store.state_folder + "kestrune.json",
                                  StyledJson(store.gateway_document), 0600,
                                  platform::ExistingMode::Replace);
    return true;
}

std::string CustomModelConfig(const std::string& id, const std::string& show,
                              const std::optional<ModelPrice>& price) {
    // The template's text, with the two values escaped as JSON strings and
    // the cost only where there is a price.
    const std::string cost = price ? ",\"cost\":" + CompactJson(CostOf(*price)) : std::string();
    return "{\"id\":" + CompactJson(Json::Value(id)) +
           ",\"name\":" + CompactJson(Json::Value(show)) +
           R"(,"api":"openai-completions","reasoning":false,"input":["text"])" + cost +
           R"(,"contextWindow":128000,"maxTokens":8192})";
}

std::optional<ModelPrice> DefaultCustomPrice(const ProviderInfo& provider) {
    if (IsLocalProvider(provider)) {
        return ModelPrice{0, 0};
    }
    return std::nullopt;
}

std::optional<ModelInfo> WriteGatewayConfig(ModelStore& store, const GatewaySelection& selection) {
    int model_index = selection.model_index;
    if (model_index == -1 && selection.custom_model_id.empty()) {
        return std::nullopt;
    }
    if (selection.provider_index < 0 || selection.provider_index >= store.ProviderCount()) {
        return std::nullopt;
    }
    ProviderInfo* provider = store.Provider(selection.provider_index);
    if (provider == nullptr) {
        return std::nullopt;
    }
    const bool is_doubao = EqualsIgnoreAsciiCase(provider->name, "doubao");
    if (is_doubao && selection.endpoint_id.empty()) {
        return std::nullopt;
    }

    bool created = false;
    if (model_index == -1) {
        for (const auto& [index, model] : provider->models) {
            if (EqualsIgnoreAsciiCase(model.id, selection.custom_model_id)) {
                model_index = index;
                break;
            }
        }
        if (model_index == -1) {
            ModelInfo model;
            model.index = static_cast<int>(provider->models.size());
            // A local server names its models exactly as it lists them, capitals
            // included, and answers only to that name.
            model.show = IsLocalProvider(*provider)
                             ? selection.custom_model_id
                             : platform::ToLowerAscii(selection.custom_model_id);
            model.id = is_doubao ? selection.endpoint_id : model.show;
            model.suggest = false;
            model.open = true;
            model.config = CustomModelConfig(
                model.id, model.show,
                selection.price ? selection.price : DefaultCustomPrice(*provider));
            model_index = model.index;
            created = true;

            // Kept within what the catalog reads back, which also keeps n + 1
            // from overflowing for a damaged count.
            const app::IntSetting& count = settings::kCustomModelCount;
            const int n = std::clamp(platform::ini::ReadInt(store.data_ini_path, count.section,
                                                            count.key, count.fallback),
                                     0, kMaxCatalogCount);
            store.Write(count, n + 1);
            const std::string section = app::NumberedSection(settings::kCustomModelId.section, {n});
            store.WriteText(section, settings::kCustomModelProvider.key,
                            std::to_string(selection.provider_index));
            store.WriteText(section, settings::kCustomModelId.key, model.id);
            store.WriteText(section, settings::kCustomModelShow.key, model.show);
            store.WriteText(section, settings::kCustomModelTip.key, "");
            store.WriteText(section, settings::kCustomModelSuggest.key, "0");
            store.WriteText(section, settings::kCustomModelConfig.key, model.config);
            model.custom_entry = n;
            provider->models[model.index] = std::move(model);
        }
    }
    if (model_index < 0 || model_index >= static_cast<int>(provider->models.size())) {
        return std::nullopt;
    }
    ModelInfo* model = store.Model(selection.provider_index, model_index);
    if (model == nullptr) {
        return std::nullopt;
    }

    if (is_doubao && (created || !EqualsIgnoreAsciiCase(model->id, selection.endpoint_id))) {
        model->id = selection.endpoint_id;
        if (model->show.empty()) {
            model->show = selection.custom_model_id;
        }
        if (!model->id.empty() && !model->show.empty()) {
            store.WriteText(settings::kDoubaoEndpoints.section, model->show, model->id);
            ReplaceAll(model->config, DoubaoPlaceholder(model->index), model->id);
        }
    }

    const std::string ref = provider->name + "/" + model->id;
    Json::Value& document = store.gateway_document;
    if (!document.isObject()) {
        document = Json::Value(Json::objectValue);
    }
    bool changed = false;
    // A custom model chosen again with a new price takes it, in its entry
    // and where the file lists it; one chosen without a price keeps its own.
    if (!created && selection.price && model->custom_entry >= 0) {
        changed = RepriceCustomModel(store, *provider, *model, *selection.price);
    }
    if (!document.isMember("update")) {
        document["update"]["checkOnStart"] = false;
        changed = true;
    }
    if (!document.isMember("gateway")) {
        Json::Value& gateway = document["gateway"];
        gateway["port"] = kDefaultGatewayPort;
        gateway["mode"] = "local";
        gateway["bind"] = "loopback";
        gateway["auth"]["mode"] = "token";
        gateway["auth"]["token"] = "${KESTRUNE_WEBUI_TOKEN}";
        changed = true;
    }
    if (!IsListed(document, *provider, *model)) {
        changed = true;
        // Only an object describes a model. Any other value (a number, a
        // text, or the valid start of a damaged text) has no id, so it would
        // never count as listed and every repeated selection would append it
        // once more: such a config is treated like one that does not parse.
        if (auto parsed = ParseJsonText(model->config); parsed && parsed->isObject()) {
            // The listed id is the id the primary model names. A config text
            // can name another one: a "doubao" model whose endpoint id changed
            // keeps its earlier id in the text (and a custom entry keeps it
            // across restarts), which would list the old id once more and
            // leave the primary pointing at nothing.
            (*parsed)["id"] = model->id;
            Json::Value& models = ObjectMember(document, "models");
            models["mode"] = "merge";
            Json::Value& entry = ObjectMember(ObjectMember(models, "providers"), provider->name);
            entry["baseUrl"] = provider->base_url;
            // Never the key itself, whatever the catalog's showApikey says:
            // the gateway resolves the reference from its environment. A
            // local server used without a key gets an empty one, which the
            // gateway takes as it is; a reference to a variable nobody sets
            // would stop the gateway.
            if (IsLocalProvider(*provider) && provider->api_key.empty()) {
                entry["apiKey"] = "";
            } else if (!provider->api_key_name.empty()) {
                entry["apiKey"] = "${" + provider->api_key_name + "}";
            }
            entry["api"] = provider->api;
            if (!entry["models"].isArray()) {
                entry["models"] = Json::Value(Json::arrayValue);
            }
            entry["models"].append(*parsed);
        }
    }

    bool need_alias = true;
    if (document.isMember("agents") && document["agents"].isObject() &&
        document["agents"].isMember("defaults") && document["agents"]["defaults"].isObject()) {
        Json::Value& defaults = document["agents"]["defaults"];
        const Json::Value& primary_owner = defaults["model"];
        const bool same_primary = primary_owner.isObject() && primary_owner.isMember("primary") &&
                                  primary_owner["primary"].isConvertibleTo(Json::stringValue) &&
                                  EqualsIgnoreAsciiCase(primary_owner["primary"].asString(), ref);
        if (!same_primary) {
            ObjectMember(defaults, "model")["primary"] = ref;
            changed = true;
        }
        if (FindMember(defaults["models"], ref) != nullptr) {
            need_alias = false;
        }
    }
    if (need_alias) {
        Json::Value& defaults = ObjectMember(ObjectMember(document, "agents"), "defaults");
        defaults["workspace"] = "${KESTRUNE_WORKSPACE}";
        ObjectMember(defaults, "model")["primary"] = ref;
        Json::Value alias(Json::objectValue);
        alias["alias"] = model->show;
        ObjectMember(defaults, "models")[ref] = alias;
    }
    // The prices the file holds are in the catalog's currency.
    if (!store.currency.empty() && document["models"].isObject() &&
        document["models"]["currency"] != Json::Value(store.currency)) {
        ObjectMember(document, "models")["currency"] = store.currency;
        changed = true;
    }
    changed = AlignCatalogAddresses(document, store.providers) || changed;
    changed = ApplyPolicySpendingCaps(document, app::App()) || changed;
    if (!need_alias && !changed) {
        return *model;
    }
    // Owner-only all the same (it names the user's providers and folders),
    // and replaced whole so that a failed write keeps the previous file.
    platform::ReplaceFileContents(store.state_folder + "kestrune.json", StyledJson(document), 0600,
                                  platform::ExistingMode::Replace);
    return *model;
}

bool AlignCatalogAddresses(Json::Value& document, const std::map<int, ProviderInfo>& providers) {
    if (!document.isObject() || !document["models"].isObject() ||
        !document["models"]["providers"].isObject()) {
        return false;
    }
    Json::Value& listed = document["models"]["providers"];
    bool changed = false;
    for (const auto& [index, provider] : providers) {
        if (provider.name.empty() || provider.base_url.empty() || !listed.isMember(provider.name)) {
            continue;
        }
        Json::Value& entry = listed[provider.name];
        if (entry.isObject() && entry["baseUrl"] != Json::Value(provider.base_url)) {
            entry["baseUrl"] = provider.base_url;
            changed = true;
        }
    }
    return changed;
}

bool AlignCatalogAddressesOfDocument(ModelStore& store) {
    if (store.state_folder.empty() ||
        !AlignCatalogAddresses(store.gateway_document, store.providers)) {
        return false;
    }
    app::LogLine(
        "kestrune.json named provider addresses the catalog does not; they are now the "
        "catalog's");
    ApplyPolicySpendingCaps(store.gateway_document, app::App());
    platform::ReplaceFileContents(store.state_folder + "kestrune.json",
                                  StyledJson(store.gateway_document), 0600,
                                  platform::ExistingMode::Replace);
    return true;
}

}  // namespace lumbra::config
