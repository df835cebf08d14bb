#pragma once
// The cheapest request a provider authenticates: the list of its models.
// Deploying asks it to learn whether the provider takes the user's key
// before the gateway is started with it; the local model server is asked
// it to offer the models it has.
//
// Each API style asks in its own form:
//   openai-completions     GET <base>/models, "Authorization: Bearer <key>"
//   anthropic-messages     GET <base>/v1/models, "x-api-key" and "anthropic-version"
//   google-generative-ai   GET <base>/models, "x-goog-api-key"
// An empty key sends no key header (a local server needs none). The key is
// never logged.

#include <chrono>
#include <string>
#include <vector>

namespace lumbra::config {

struct ProviderAccess {
    std::string base_url;  // the catalog's baseUrl
    std::string api;       // the catalog's api style
    std::string api_key;
};

struct ModelListAnswer {
    enum class Outcome {
        Listed,       // the provider answered 200: the key is taken
        Refused,      // the provider refused the key (401, 403; Google also says 400)
        Unreachable,  // no answer, or one that says nothing about the key
    };
    Outcome outcome = Outcome::Unreachable;
    // Listed: the model ids in the provider's order (empty when the list
    // could not be read).
    std::vector<std::string> models;
    // Refused: the provider's own words. Unreachable: why, as the transfer or
    // the status says it.
    std::string message;
};

inline constexpr std::chrono::milliseconds kModelListTimeLimit{10000};

// The request's address for `access` (no key in it).
std::string ModelListUrl(const ProviderAccess& access);

// Asks for the list within `limit`; blocks.
ModelListAnswer FetchModelList(const ProviderAccess& access,
                               std::chrono::milliseconds limit = kModelListTimeLimit);

// The provider's words in an error answer: the "message" of its "error"
// object (the shape all three API styles use), a plain "error", "message" or
// "detail" text, or else the start of the answer itself.
std::string ProviderErrorText(const std::string& body, long status);

}  // namespace lumbra::config
