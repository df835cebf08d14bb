#pragma once
// Where the programs keep their secrets: the gateway's access token, the API
// key of each provider (under the name the catalog gives its key), and any
// other secret the programs hold, each by its name. Every secret goes
// through here and nowhere else.
//
// With a keyring on the session (platform/keyring.h) each secret is an item
// there, and none is left in a file. Without one, the secrets stay in
// section "Setting" of the per-user Config.ini, which is owner-only.
//
// Opening asks the session for its keyring, which may have the user unlock
// it: it is done once per start, on a worker thread, and the store is kept.
// The opened store only reads and writes; it is safe to share between
// threads.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings_layout.h"
#include "platform/keyring.h"

namespace lumbra::app {

struct AppContext;

// A secret's name is also its key in the file, so the names are those of
// the settings table.
inline constexpr const char* kGatewayTokenSecret = settings::kGatewayToken.key;
// The password of a manual proxy's login.
inline constexpr const char* kProxyPasswordSecret = settings::kProxyPassword.key;

// The secrets whose names are the programs' own; the API keys' names come
// from the catalog (SecretNames). A new secret gets its entry in the
// settings table and is listed here, and is then moved, read, written and
// removed as the others are.
inline constexpr const char* kProgramSecrets[] = {kGatewayTokenSecret, kProxyPasswordSecret};

// The longest secret taken from the file (the design's read buffer).
inline constexpr std::size_t kSecretFileChars = settings::kSecrets.buffer_chars;

enum class SecretPlace { kKeyring, kPrivateFile };

class SecretStore {
  public:
    // The private file only.
    explicit SecretStore(std::string user_config);
    SecretStore(std::string user_config, std::optional<platform::Keyring> keyring);

    // The keyring of the session when one answers (asking the user to
    // unlock it at most this once), else the private file. Never on the UI
    // thread.
    static SecretStore Open(const AppContext& context);

    SecretPlace place() const;

    // The keyring's value; a secret it does not hold (not moved yet, or
    // kept in the file after a failed write) is read from the file. Empty
    // when neither holds it.
    std::string Read(std::string_view name) const;

    // Into the keyring, and only once it holds the value is a copy in the
    // file removed; a value the keyring did not take goes into the file.
    // False when it reached neither.
    bool Write(std::string_view name, std::string_view value) const;

    void Remove(std::string_view name) const;

    // Each named secret found in the file goes into the keyring, and out of
    // the file once the keyring confirmed it; one the keyring refuses stays
    // in the file. `after_write` runs after each confirmed write, before the
    // file is changed (tests end the process there). Nothing without a
    // keyring.
    void MoveToKeyring(const std::vector<std::string>& names,
                       const std::function<void(std::string_view name)>& after_write = {}) const;

    // Every item of the product in the keyring, and the named secrets in the
    // file.
    void RemoveAll(const std::vector<std::string>& names) const;

    const std::string& user_config() const { return user_config_; }

  private:
    std::string FileValue(std::string_view name) const;

    std::string user_config_;
    std::optional<platform::Keyring> keyring_;
};

// The names of all secrets the programs keep: kProgramSecrets and the key
// name of every provider of the catalog (cd.dat of the data folder, else
// the program Config.ini), each once.
std::vector<std::string> SecretNames(const AppContext& context);

}  // namespace lumbra::app
