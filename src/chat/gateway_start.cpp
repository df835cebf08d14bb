#include "chat/gateway_start.h"

#include <string_view>

#include "config/gateway_launch.h"
#include "platform/file_system.h"
#include "provision/environment_check.h"

namespace lumbra::chat {
namespace {

class Environment {
  public:
    explicit Environment(std::vector<std::string> entries) : entries_(std::move(entries)) {}

    std::string Get(std::string_view name) const {
        for (const std::string& entry : entries_) {
            if (NameOf(entry) == name) {
                return entry.substr(name.size() + 1);
            }
        }
        return {};
    }
    void Set(std::string_view name, const std::string& value) {
        // A name the system would refuse is left out rather than mangled.
        if (name.empty() || name.find('=') != std::string_view::npos ||
            name.find('\0') != std::string_view::npos) {
            return;
        }
        std::string entry = std::string(name) + "=" + value;
        for (std::string& existing : entries_) {
            if (NameOf(existing) == name) {
                existing = std::move(entry);
                return;
            }
        }
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> Take() { return std::move(entries_); }

  private:
    static std::string_view NameOf(std::string_view entry) {
        return entry.substr(0, entry.find('='));
    }
    std::vector<std::string> entries_;
};

}  // namespace

std::vector<std::string> ChatGatewayEnvironment(const std::vector<std::string>& base,
                                                const std::string& plugin_folder,
                                                const std::string& data_folder,
                                                const ChatSettings& settings) {
    Environment environment(base);
    environment.Set("PATH", config::GatewaySearchPath(plugin_folder, environment.Get("PATH")));
    environment.Set("KESTRUNE_WEBUI_TOKEN", settings.token);
    // The same folders Corvane gives the gateway: a gateway started here
    // (after a reboot, say) must find the user's configuration and agent.
    environment.Set("KESTRUNE_HOME", data_folder);
    environment.Set("KESTRUNE_WORKSPACE", data_folder + "/.kestrune/workspace");
    environment.Set("KESTRUNE_CONFIG_PATH", data_folder + "/.kestrune/kestrune.json");
    const int size = static_cast<int>(settings.api_keys.size());
    for (int index = 0; index < size; ++index) {
        const auto found = settings.api_keys.find(index);
        if (found != settings.api_keys.end() && !found->second.value.empty()) {
            environment.Set(found->second.variable, found->second.value);
        }
    }
    return environment.Take();
}

bool StartGatewayForChat(const app::AppContext& context, const ChatSettings& settings,
                         const std::vector<std::string>& base) {
    const std::string plugin = provision::PluginFolder(context);
    if (plugin.empty() || !platform::PathExists(plugin)) {
        return false;
    }
    return config::StartGatewayProcess(
        plugin, ChatGatewayEnvironment(base, plugin, context.data_folder, settings));
}

}  // namespace lumbra::chat
