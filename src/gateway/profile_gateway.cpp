/*
 * Builds the gateway's environment variables from the active profile's secret store, then launches
 * the gateway from the plugin folder. The launch happens only when that folder and the profile's
 * configuration file both exist. ProfileGatewayVariables feeds StartProfileGateway.
 */
#include "gateway/profile_gateway.h"

#include "app/secret_store.h"
#include "platform/file_system.h"
#include "profiles/profile_paths.h"
#include "profiles/profile_secrets.h"
#include "provision/environment_check.h"

namespace lumbra::config {

std::vector<std::pair<std::string, std::string>> ProfileGatewayVariables(
    const app::AppContext& context) {
    const app::SecretStore secrets = profiles::OpenActiveSecrets(context);
    // The core variables come first, built from the stored token and the data folder; the
    // profile's other secrets are appended after them.
    auto variables =
        GatewayCoreVariables(secrets.Read(app::kGatewayTokenSecret), context.data_folder);
    for (const std::string& name : app::SecretNames(context)) {
        // The token already went in through the core variables, and the proxy password is never
        // passed here. A secret with an empty value is left out entirely.
        if (name == app::kGatewayTokenSecret || name == app::kProxyPasswordSecret) {
            continue;
        }
        if (std::string value = secrets.Read(name); !value.empty()) {
            variables.emplace_back(name, std::move(value));
        }
    }
    return variables;
}

GatewayStart StartProfileGateway(const app::AppContext& context,
                                 const std::vector<std::string>& base) {
    const std::string plugin = provision::PluginFolder(context);
    const profiles::ProfilePaths profile = profiles::ActiveProfile(context.data_folder);
    // An empty plugin path, a missing plugin folder or a missing profile configuration ends the
    // start as Failed, without attempting a launch.
    if (plugin.empty() || !platform::PathExists(plugin) ||
        !platform::PathExists(profile.ConfigFile())) {
        return GatewayStart::Failed;
    }
    return LaunchGateway(plugin,
                         GatewayEnvironment(base, plugin, ProfileGatewayVariables(context)));
}

}  // namespace lumbra::config
