/*
 * Checks the key of a model selection against its provider before deploying. The provider index is
 * resolved to the provider's address, API style and display name in the catalog store, and the
 * model-list request is then sent with the user's key. The request's outcome is mapped onto a
 * KeyCheckReport that the page shows.
 */
#include "config/provider_key_check.h"

#include <cstdlib>

#include "app/log_file.h"
#include "config/model_config.h"
#include "config/provider_models.h"

namespace lumbra::config {

std::optional<KeyCheckReport> CheckSelectionKey(const SelectModelRequest& request) {
    if (request.api_key.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    // Text with no leading digits parses as 0. An out-of-range value becomes LONG_MIN or LONG_MAX,
    // which the range check below turns away.
    const long index = std::strtol(request.provider_index.c_str(), &end, 10);
    const auto provider = ModelConfig().Locked(
        [&](const ModelStore& store) -> std::optional<std::pair<ProviderAccess, std::string>> {
            const ProviderInfo* info = index >= 0 && index < store.ProviderCount()
                                           ? store.Provider(static_cast<int>(index))
                                           : nullptr;
            if (info == nullptr) {
                return std::nullopt;
            }
            return std::make_pair(ProviderAccess{info->base_url, info->api, request.api_key},
                                  info->display_name);
        });
    if (!provider) {
        return std::nullopt;
    }
    const ModelListAnswer answer = FetchModelList(provider->first);
    KeyCheckReport report;
    report.provider = provider->second;
    switch (answer.outcome) {
        case ModelListAnswer::Outcome::Listed:
            report.state = KeyCheckReport::State::Accepted;
            break;
        case ModelListAnswer::Outcome::Refused:
            report.state = KeyCheckReport::State::Refused;
            report.words = answer.message;
            break;
        case ModelListAnswer::Outcome::Unreachable:
            report.state = KeyCheckReport::State::Unchecked;
            report.words = answer.message;
            break;
    }
    // The provider's words may quote part of the key; the log gets only the
    // outcome.
    app::LogLine("API key check with provider %ld: %s", index, KeyCheckStateName(report.state));
    return report;
}

// Unchecked and any value outside the enum both fall through to "unchecked".
const char* KeyCheckStateName(KeyCheckReport::State state) {
    switch (state) {
        case KeyCheckReport::State::Accepted:
            return "accepted";
        case KeyCheckReport::State::Refused:
            return "refused";
        case KeyCheckReport::State::Unchecked:
            break;
    }
    return "unchecked";
}

}  // namespace lumbra::config
