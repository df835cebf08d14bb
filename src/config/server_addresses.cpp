/*
 * Builds the address a configuration request actually goes to, switching the primary server's base
 * for the standby base only when asked and both are configured.
 */
#include "config/server_addresses.h"

#include "config/model_config.h"

namespace lumbra::config {

std::string ServerRequestAddress(std::string_view address,
                                 const app::DeploymentSettings& deployment, bool standby) {
    std::string result(address);
    // A deployment that lacks either base keeps every request on the address as given, standby or
    // not.
    if (standby && !deployment.config_server_base.empty() &&
        !deployment.standby_server_base.empty()) {
        ReplaceAll(result, deployment.config_server_base, deployment.standby_server_base);
    }
    return result;
}

}  // namespace lumbra::config
