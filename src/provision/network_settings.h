#pragma once
// The user's network choices, kept in the per-user Config.ini under
// [Network]: how requests find a proxy, and a certificate authority file
// trusted beside the system's store. Both programs read them afresh for
// every transfer, so a change in the settings dialog applies to the next
// request without a restart.

#include <string>

#include "app/deployment_settings.h"

namespace lumbra::provision {

enum class ProxyMode {
    System,  // the desktop's proxy through GIO, and the *_proxy variables
    Manual,  // one address, with an optional login
    None,    // always direct
};

struct NetworkSettings {
    ProxyMode mode = ProxyMode::System;
    std::string proxy_address;  // "host:port" or "http://host:port"
    std::string proxy_user;
    app::SecretText proxy_password;
    std::string extra_ca_file;  // empty: the system's store only
};

// What the file holds; a missing file or key gives the defaults.
NetworkSettings ReadNetworkSettings(const std::string& config_ini);
// Whether a write replaces the stored proxy password with the settings'.
enum class PasswordWrite { Store, KeepStored };
bool WriteNetworkSettings(const std::string& config_ini, const NetworkSettings& settings,
                          PasswordWrite password = PasswordWrite::Store);

// The settings of this process's data folder (the defaults while it is
// unknown).
NetworkSettings CurrentNetworkSettings();

const char* ProxyModeName(ProxyMode mode);

}  // namespace lumbra::provision
