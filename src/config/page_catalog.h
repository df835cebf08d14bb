#pragma once
// What the product page learns about the catalog: whether it is ready, the
// provider/model list and the agent list, and the agent chosen for the next
// selection. The lists are JSON objects written by the styled writer, with
// each nested object serialised on its own and stored as a string, and the
// outer text in standard base64.

#include <string>

#include "config/model_config.h"
#include "config/select_model_state.h"

namespace lumbra::config {

// 0: the catalog is not loaded; 1: loaded, no gateway document; 2: loaded and
// the gateway document has members.
int FunInit(const CModelConfig& config);

std::string FunGetModelConfig(const CModelConfig& config);
std::string FunGetAgentConfig(const CModelConfig& config);

// (-1, -1) clears the choice; a valid pair records the template's file.
// Returns 1 when recorded or cleared, 0 otherwise.
int FunSelectAgent(const CModelConfig& config, SelectModelState& state, int group, int item);

}  // namespace lumbra::config
