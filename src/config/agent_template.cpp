/*
 * Installs the agent template the page asked for by unpacking its archive from the program's
 * locales/data folder into the gateway workspace, then records it as the current agent. The
 * store's lock is taken twice: once to copy out the current agent and the workspace folder, and
 * again after the extraction to record the new agent, so the lock is not held while unpacking.
 */
#include "config/agent_template.h"

#include "app/app_context.h"
#include "app/settings_layout.h"
#include "platform/ascii_text.h"
#include "platform/file_system.h"
#include "provision/archive_extract.h"

namespace lumbra::config {

std::string AgentArchivePath(const app::AppContext& context, const std::string& file) {
    // Any name holding "/" or equal to "." or ".." yields an empty path, so "../x" never leaves
    // locales/data.
    if (file.empty() || file.find('/') != std::string::npos || file == "." || file == "..") {
        return {};
    }
    return context.ProgramPath("locales/data/" + file);
}

bool ApplyAgentTemplate(CModelConfig& config, const SelectModelState& state,
                        const app::AppContext& context) {
    const std::string requested = state.requested_agent();
    struct Paths {
        std::string current;
        std::string workspace;
    };
    // Both values are copied out so that nothing refers into the store once the lock is released.
    const Paths paths = config.Locked([](const ModelStore& store) {
        return Paths{store.current_agent, store.state_folder + "workspace"};
    });
    if (requested.empty() || platform::EqualsIgnoreAsciiCase(requested, paths.current)) {
        return false;
    }
    const std::string archive = AgentArchivePath(context, requested);
    if (archive.empty() || !platform::PathExists(archive)) {
        return false;
    }
    // Unpacking takes a while; the store stays free for the page meanwhile.
    if (!provision::ExtractAgentTemplate(archive, paths.workspace)) {
        return false;
    }
    // The agent is recorded only after a successful extraction, both in memory and in the settings
    // file.
    config.Locked([&](ModelStore& store) {
        store.current_agent = requested;
        store.Write(app::settings::kCurrentAgent, requested);
    });
    return true;
}

}  // namespace lumbra::config
