#pragma once
// The gateway of the profile in use, started from what that profile keeps:
// its token and keys from its secret store, its files from its folder. Used
// by a switch of profiles, when the gateway that ran the other one is gone.

#include <string>
#include <vector>

#include "app/app_context.h"
#include "gateway/gateway_launch.h"

namespace lumbra::config {

// The token and every key the profile holds, as the gateway's variables.
std::vector<std::pair<std::string, std::string>> ProfileGatewayVariables(
    const app::AppContext& context);

// Launches the gateway on the profile in use with `base` as the rest of its
// environment; Failed without a runtime bundle or a configuration.
GatewayStart StartProfileGateway(const app::AppContext& context,
                                 const std::vector<std::string>& base);

}  // namespace lumbra::config
