/*
 * Builds the environment for a gateway that the chat window starts, and launches that gateway.
 * ChatGatewayEnvironment adds the core variables and every set provider key to `base`.
 * StartGatewayForChat passes the result to config::LaunchGateway, which waits for readiness for at
 * most kPauseAfterStart, or until `stopping` returns true.
 */
#include "chat/gateway_start.h"

#include "chat/gateway_watcher.h"
#include "platform/file_system.h"
#include "provision/environment_check.h"

namespace lumbra::chat {

std::vector<std::string> ChatGatewayEnvironment(const std::vector<std::string>& base,
                                                const std::string& plugin_folder,
                                                const std::string& data_folder,
                                                const ChatSettings& settings) {
    // The same folders Corvane gives the gateway: a gateway started here
    // (after a reboot, say) must find the user's configuration and agent.
    auto variables = config::GatewayCoreVariables(settings.token(), data_folder);
    const ApiKeyTable api_keys = settings.api_keys();
    const int size = static_cast<int>(api_keys.size());
    // Indices are visited from 0 to size - 1, so variables are added in index order. An index
    // missing from the table, or a key with an empty value, adds nothing.
    for (int index = 0; index < size; ++index) {
        const auto found = api_keys.find(index);
        if (found != api_keys.end() && !found->second.value.empty()) {
            variables.emplace_back(found->second.variable, found->second.value);
        }
    }
    return config::GatewayEnvironment(base, plugin_folder, variables);
}

config::GatewayStart StartGatewayForChat(const app::AppContext& context,
                                         const ChatSettings& settings,
                                         const std::vector<std::string>& base,
                                         const std::function<bool()>& stopping) {
    const std::string plugin = provision::PluginFolder(context);
    // A missing plugin folder fails before any environment is built or any process is launched.
    if (plugin.empty() || !platform::PathExists(plugin)) {
        return config::GatewayStart::Failed;
    }
    config::GatewayStartWait wait;
    wait.ready_bound = kPauseAfterStart;
    // The header's default leaves this empty, in which case only ready_bound ends the wait.
    wait.quit = stopping;
    return config::LaunchGateway(
        plugin, ChatGatewayEnvironment(base, plugin, context.data_folder, settings), wait);
}

}  // namespace lumbra::chat
