#pragma once
// Where the gateway listens: 127.0.0.1 and the port "gateway.port" of
// kestrune.json (18789 when the file, the member or a valid number is
// missing). Everything that reaches the gateway asks here, so that a gateway
// moved off a port another program holds is found at its new one.

#include <cstdint>
#include <optional>
#include <string>

#include "app/app_context.h"
#include "config/gateway_config.h"

namespace lumbra::config {

// The kestrune.json of the profile in use: "<data folder>/.kestrune/kestrune.json"
// for the first (profiles/profile_paths.h).
std::string GatewayConfigFile(const std::string& data_folder);

// "gateway.port" of the file, or the default.
std::uint16_t GatewayPortOfFile(const std::string& file);

// "http://127.0.0.1:<port>".
std::string GatewayUrlForPort(std::uint16_t port);

// The gateway's address for the data folder's kestrune.json.
std::string GatewayUrlOf(const std::string& data_folder);
std::string GatewayUrlOf(const app::AppContext& context);

// A port on 127.0.0.1 that nobody listens on, near the default (the first of
// the next hundred that can be bound), else any the system hands out.
std::optional<std::uint16_t> FreeGatewayPort();

// Sets "gateway.port" in the file, keeping everything else; the file is
// replaced atomically and stays owner-only. A missing file is created with
// just that member. False when the file is not valid JSON or cannot be
// written.
bool WriteGatewayPort(const std::string& file, std::uint16_t port);

}  // namespace lumbra::config
