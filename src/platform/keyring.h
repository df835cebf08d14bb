#pragma once
// The desktop's keyring: a Secret Service on the session bus (GNOME
// Keyring, KeePassXC, KWallet's Secret Service), reached through libsecret.
// Each secret is one item of the default collection under a schema of our
// own, found by two attributes: the product and the secret's name. The
// items of a setup other than the first carry a third, the setup's id; the
// first setup's items have none, as they had before there were others.
//
// Every call may wait on the bus, and the first may wait for the user
// (a locked keyring asks to be unlocked): none belongs on a UI thread.

#include <optional>
#include <string>
#include <string_view>

namespace lumbra::platform {

inline constexpr char kKeyringSchemaName[] = "com.lumbrakestrune.Secret";

class Keyring {
  public:
    // The keyring of the session, or nothing when none answers: no session
    // bus, no Secret Service on it, or a locked default collection the user
    // declines to unlock (the service asks once, here). A bus is looked for
    // only where the session names one (DBUS_SESSION_BUS_ADDRESS, or the
    // user's bus socket in XDG_RUNTIME_DIR); none is launched.
    // `profile` empty: the first setup's items (those without the
    // attribute); otherwise only the items of that setup.
    static std::optional<Keyring> Connect(std::string product, std::string profile = {});

    enum class Found { kValue, kNone, kError };
    struct Lookup {
        Found found = Found::kNone;
        std::string value;
    };
    Lookup Read(std::string_view name) const;

    // True only once the service holds the item: it is read back and
    // compared.
    bool Write(std::string_view name, std::string_view value) const;

    // True when no item of that name is left.
    bool Remove(std::string_view name) const;
    // Removes every item of the product and setup; true when none is left.
    bool RemoveAll() const;

    const std::string& product() const { return product_; }
    const std::string& profile() const { return profile_; }

  private:
    Keyring(std::string product, std::string profile)
        : product_(std::move(product)), profile_(std::move(profile)) {}
    std::string product_;
    std::string profile_;
};

}  // namespace lumbra::platform
