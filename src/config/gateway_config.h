#pragma once
// Merges a model selection into the gateway's configuration document and
// writes kestrune.json. The merge never removes anything: missing sections
// are created, a model not yet listed under its provider is appended, and the
// primary model and its alias are set. Secrets are only ever references to
// environment variables ("${NAME}"), also for a provider whose catalog entry
// asks for the key itself (showApikey).

#include <json/value.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "config/model_config.h"
#include "config/model_price.h"
#include "config/styled_json.h"

namespace lumbra::config {

// The port a new kestrune.json names, and the gateway's when the file names
// none.
inline constexpr std::uint16_t kDefaultGatewayPort = 18789;

struct GatewaySelection {
    int provider_index = 0;
    int model_index = -1;  // -1: the custom model below
    std::string custom_model_id;
    std::string endpoint_id;  // only for the "doubao" provider
    // What the user says a custom model costs; none leaves it unpriced.
    std::optional<ModelPrice> price{};
};

// The text of a custom model's config, with its id and display name. Its
// "cost" is the price given; without one the config has no "cost" at all,
// which the gateway reads as unpriced (a cost of 0 would read as free).
std::string CustomModelConfig(const std::string& id, const std::string& show,
                              const std::optional<ModelPrice>& price = std::nullopt);

// The price a custom model of `provider` gets when the user gave none: a
// model served on the user's own computer is free, and known to be; any
// other stays unpriced.
std::optional<ModelPrice> DefaultCustomPrice(const ProviderInfo& provider);

// Runs the merge on the store (the caller holds the store's lock through
// CModelConfig::Locked). Returns the selected model, or nothing for an
// invalid request. The file is written only when the document changed; it
// replaces the old file atomically and is owner-only. A failed write leaves
// the old file whole and is not reported.
std::optional<ModelInfo> WriteGatewayConfig(ModelStore& store, const GatewaySelection& selection);

// Takes the API keys a document holds in clear (those of providers whose key
// the catalog puts into the file, or any a user wrote there) out of
// models.providers: such a key becomes the reference to the variable the
// catalog names for that provider ("${NAME}", which the gateway resolves
// from its environment), or goes when the catalog names none for it. Keys
// that are references already stay. True when something changed.
bool RemoveClearApiKeys(Json::Value& document, const std::map<int, ProviderInfo>& providers);

// The same on the data folder's kestrune.json, with the catalog as a start
// of the program reads it. The file is replaced (atomically, owner-only) only
// when a key was taken out; a missing or invalid file is left as it is.
void RemoveClearApiKeysFromGatewayFile(const app::AppContext& context);

// The same on the store's loaded document (the caller holds the store's
// lock): at start-up, keys an earlier version wrote in clear become
// references. True when the file was written.
bool RemoveClearApiKeysFromDocument(ModelStore& store);

// Gives every provider of models.providers that the catalog names the
// catalog's address (for the local server, the address the user set), so a
// file written from an earlier, unverified catalog stops sending keys
// elsewhere. Providers the catalog does not name keep theirs. True when
// something changed.
bool AlignCatalogAddresses(Json::Value& document, const std::map<int, ProviderInfo>& providers);

// The same on the store's loaded document (the caller holds the store's
// lock), written back when it changed. True when the file was written.
bool AlignCatalogAddressesOfDocument(ModelStore& store);

}  // namespace lumbra::config
