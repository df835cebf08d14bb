#include "config/server_addresses.h"

namespace lumbra::config {

std::string ServerRequestAddress(std::string_view address,
                                 const app::DeploymentSettings& deployment, bool standby) {
    std::string result(address);
    if (standby && !deployment.config_server_base.empty() &&
        !deployment.standby_server_base.empty()) {
        ReplaceAll(result, deployment.config_server_base, deployment.standby_server_base);
    }
    return result;
}

std::string ConfigPageAddress(const app::DeploymentSettings& deployment,
                              const CModelConfig& store) {
    const bool standby =
        store.Locked([](const ModelStore& data) { return data.standby_server != 0; });
    return ServerRequestAddress(deployment.config_page, deployment, standby);
}

}  // namespace lumbra::config
