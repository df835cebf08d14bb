#pragma once
// Parlette's settings: what the chat window reads at start-up and never
// writes. The gateway token and the API keys are Corvane's; Parlette only
// hands them to a gateway it starts.
//
// The API-key table has one entry per catalog provider, by provider index:
// the name of the environment variable that carries the provider's key
// (the catalog's "apiKey" of section "Model_<i>") and its value (that key of
// section "Setting" of the per-user Config.ini). The catalog is cd.dat of the
// data folder, or the program Config.ini when there is none.
//
// Filled once before the gateway watcher starts and never changed, so the
// watcher reads it without a lock.

#include <map>
#include <string>

#include "app/app_context.h"

namespace lumbra::chat {

struct ApiKeyEntry {
    std::string variable;
    std::string value;
};
using ApiKeyTable = std::map<int, ApiKeyEntry>;

inline constexpr int kDefaultProviderCount = 5;
inline constexpr std::size_t kTokenBufferChars = 1024;
inline constexpr std::size_t kApiKeyNameBufferChars = 1024;
inline constexpr std::size_t kApiKeyValueBufferChars = 2048;

// `catalog_file` may not exist (the table is then empty).
ApiKeyTable ReadApiKeyTable(const std::string& catalog_file, const std::string& user_config);

// "KrToken" of section "Setting", as stored (empty when none is).
std::string ReadGatewayToken(const std::string& user_config);

struct ChatSettings {
    std::string token;
    ApiKeyTable api_keys;

    // Start-up: the token and the API-key table of the context's files.
    void Load(const app::AppContext& context);
};

// The process's settings.
ChatSettings& ChatConfig();

// "http://127.0.0.1:<gateway.port>?token=<token>": the browser's home page.
std::string HomePage(const std::string& token);

}  // namespace lumbra::chat
