#pragma once
// Before a deployment goes on, the user's key is shown to the provider with
// its cheapest authenticated request (the model list, provider_models.h): a
// key the provider refuses ends the deployment at once with the provider's
// own words, instead of a gateway that starts and fails at the first
// message. A provider that cannot be reached says nothing about the key; the
// deployment then goes on, and the page says that the key was not checked.

#include <cstdint>
#include <optional>
#include <string>

#include "config/select_model_request.h"
#include "ui/messages.h"

namespace lumbra::config {

// To the main window, before the deployment's outcome: payload KeyCheckReport.
inline constexpr std::uint32_t kKeyCheckMessage = ui::WM_USER + 41;

struct KeyCheckReport {
    enum class State { Accepted, Refused, Unchecked };
    State state = State::Unchecked;
    std::string provider;  // the provider's name as the page shows it
    std::string words;     // Refused: the provider's words; Unchecked: why
};

// The check of the request's key; nothing when there is no key to check or
// the provider is unknown (the deployment fails on its own then).
std::optional<KeyCheckReport> CheckSelectionKey(const SelectModelRequest& request);

// "accepted", "refused" or "unchecked", as the page gets it.
const char* KeyCheckStateName(KeyCheckReport::State state);

}  // namespace lumbra::config
