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
// Filled from the files before the gateway watcher starts; the watcher then
// reads the secret store (the desktop's keyring, when there is one) before
// its first check.

#include <map>
#include <mutex>
#include <string>

#include "app/app_context.h"
#include "app/secret_store.h"

namespace lumbra::chat {

struct ApiKeyEntry {
    std::string variable;
    std::string value;
};
using ApiKeyTable = std::map<int, ApiKeyEntry>;

inline constexpr std::size_t kTokenBufferChars = 1024;
inline constexpr std::size_t kApiKeyNameBufferChars = 1024;
inline constexpr std::size_t kApiKeyValueBufferChars = 2048;

// `catalog_file` may not exist (the table is then empty).
ApiKeyTable ReadApiKeyTable(const std::string& catalog_file, const std::string& user_config);

// "KrToken" of section "Setting", as stored (empty when none is).
std::string ReadGatewayToken(const std::string& user_config);

// Read by the UI thread (the token, for the page's address) while the
// watcher fills in the secrets, so every member is behind the lock.
class ChatSettings {
  public:
    // Start-up: the token and the API-key table of the context's files. The
    // secrets count as read only once LoadSecrets has run.
    void Load(const app::AppContext& context);

    // The token and the keys the secret store holds, over those of the file
    // (the keyring's items, when the desktop has a keyring). On the watcher
    // thread, before its first check: asking the keyring may wait for the
    // user.
    void LoadSecrets(const app::SecretStore& secrets);

    // The token and the table as they are now.
    std::string token() const;
    ApiKeyTable api_keys() const;
    // True once the secrets were read (or set): until then the page's
    // address would lack the token.
    bool secrets_read() const;
    // Sets both, as read.
    void SetSecrets(std::string token, ApiKeyTable api_keys);

  private:
    mutable std::mutex mutex_;
    std::string token_;
    ApiKeyTable api_keys_;
    bool secrets_read_ = false;
};

// The process's settings.
ChatSettings& ChatConfig();

// "http://127.0.0.1:<gateway.port>": the gateway's chat, the only origin the
// browser serves; it is opened with a one-time code, never the token.
std::string HomePage();

}  // namespace lumbra::chat
