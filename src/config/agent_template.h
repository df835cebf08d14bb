#pragma once
// The template step of a model selection: unpacks the agent template chosen
// on the page into the gateway's workspace, once.

#include <string>

#include "config/model_config.h"
#include "config/select_model_state.h"

namespace lumbra::app {
struct AppContext;
}

namespace lumbra::config {

// "<program folder>/locales/data/<file>"; empty for a file name that is not a
// plain name (the catalog comes from a server and may not point elsewhere).
std::string AgentArchivePath(const app::AppContext& context, const std::string& file);

// When the requested template differs from the installed one (ASCII letter
// case aside), its archive exists and unpacks into the workspace, it becomes
// the current agent, stored as [Setting] Agent. True when it was installed;
// the caller then restarts the gateway.
bool ApplyAgentTemplate(CModelConfig& config, const SelectModelState& state,
                        const app::AppContext& context);

}  // namespace lumbra::config
