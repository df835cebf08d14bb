/*
 * Finds, checks and records the address of a model server on this computer. A typed address is
 * first normalized into an http or https address without trailing slashes. ProbeLocalServer asks
 * that address for its model list within three seconds and sorts the answer into listed, refused
 * or unreachable. FindLocalServer probes the saved address and then the well-known ports in turn,
 * stopping at the first that answers. UseLocalServer stores a chosen address on the catalog's
 * provider named "local", unless the organisation's policy locks that setting.
 */
#include "config/local_server.h"

#include <chrono>
#include <optional>

#include "app/app_context.h"
#include "app/log_file.h"
#include "app/settings_policy.h"
#include "config/provider_models.h"
#include "platform/ascii_text.h"

namespace lumbra::config {
namespace {

// A server on this computer answers at once or not at all.
constexpr std::chrono::milliseconds kProbeLimit{3000};

// The first matching provider in index order; null when the catalog has none.
const ProviderInfo* LocalProvider(const ModelStore& store) {
    for (const auto& [index, provider] : store.providers) {
        if (IsLocalProvider(provider)) {
            return &provider;
        }
    }
    return nullptr;
}

}  // namespace

bool IsLocalProvider(const ProviderInfo& provider) {
    // ASCII letter case is ignored, so "Local" and "LOCAL" both count.
    return platform::ToLowerAscii(provider.name) == "local";
}

const std::vector<std::string>& LocalServerDefaults() {
    // Built once, on the first call; every default is on the loopback address.
    static const std::vector<std::string> defaults = {
        "http://127.0.0.1:11434/v1",
        "http://127.0.0.1:1234/v1",
        "http://127.0.0.1:8080/v1",
        "http://127.0.0.1:8000/v1",
    };
    return defaults;
}

std::string NormalizedServerAddress(const std::string& typed) {
    const auto first = typed.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    std::string address = typed.substr(first, typed.find_last_not_of(" \t\r\n") - first + 1);
    if (address.find("://") == std::string::npos) {
        address = "http://" + address;
    }
    // Only the copy used for the check is lowercased; the returned address keeps its case.
    const std::string scheme = platform::ToLowerAscii(address.substr(0, address.find("://")));
    if (scheme != "http" && scheme != "https") {
        return {};
    }
    while (address.size() > scheme.size() + 3 && address.back() == '/') {
        address.pop_back();
    }
    if (address.size() <= scheme.size() + 3 ||
        address.find_first_of(" \t\r\n") != std::string::npos) {
        return {};
    }
    return address;
}

LocalServerProbe ProbeLocalServer(const std::string& address) {
    LocalServerProbe probe;
    probe.address = NormalizedServerAddress(address);
    if (probe.address.empty()) {
        probe.reason = "not a web address";
        return probe;
    }
    const ModelListAnswer answer =
        FetchModelList({probe.address, "openai-completions", ""}, kProbeLimit);
    switch (answer.outcome) {
        case ModelListAnswer::Outcome::Listed:
            probe.answers = true;
            probe.models = answer.models;
            break;
        // A refusal still counts as answering: a server is there but wants a key.
        case ModelListAnswer::Outcome::Refused:
            probe.answers = true;
            probe.needs_key = true;
            probe.reason = answer.message;
            break;
        // Unreachable leaves answers false, with the message as the reason.
        case ModelListAnswer::Outcome::Unreachable:
            probe.reason = answer.message;
            break;
    }
    return probe;
}

LocalServerProbe FindLocalServer(const std::string& saved) {
    std::vector<std::string> candidates;
    // The saved address is tried before the defaults.
    if (!NormalizedServerAddress(saved).empty()) {
        candidates.push_back(NormalizedServerAddress(saved));
    }
    for (const std::string& address : LocalServerDefaults()) {
        // Only the saved entry is compared, so a saved default is not probed twice.
        if (candidates.empty() || candidates.front() != address) {
            candidates.push_back(address);
        }
    }
    // With four defaults there is always a probe; when none answers, the first one's failure, the
    // saved address's if valid, is returned.
    std::optional<LocalServerProbe> first;
    for (const std::string& address : candidates) {
        LocalServerProbe probe = ProbeLocalServer(address);
        if (probe.answers) {
            return probe;
        }
        if (!first) {
            first = std::move(probe);
        }
    }
    return *first;
}

std::string LocalServerAddress(const CModelConfig& config) {
    // Empty when the catalog has no local provider.
    return config.Locked([](const ModelStore& store) {
        const ProviderInfo* provider = LocalProvider(store);
        return provider != nullptr ? provider->base_url : std::string();
    });
}

bool UseLocalServer(CModelConfig& config, const std::string& address) {
    const std::string normalized = NormalizedServerAddress(address);
    if (normalized.empty()) {
        return false;
    }
    return config.Locked([&](ModelStore& store) {
        ProviderInfo* provider = nullptr;
        for (auto& [index, candidate] : store.providers) {
            if (IsLocalProvider(candidate)) {
                provider = &candidate;
                break;
            }
        }
        if (provider == nullptr) {
            return false;
        }
        // An unchanged address returns true without writing or consulting the policy.
        if (provider->base_url != normalized) {
            // The organisation's address stays, for this run too.
            if (app::PolicyLocks(app::App(), app::settings::kLocalServerUrl)) {
                return false;
            }
            provider->base_url = normalized;
            store.Write(app::settings::kLocalServerUrl, normalized);
            app::LogLine("The local model server is at %s", normalized.c_str());
        }
        return true;
    });
}

// A key is optional only for the local provider; an unknown index gives false.
bool KeyIsOptional(const CModelConfig& config, int provider_index) {
    return config.Locked([&](const ModelStore& store) {
        const ProviderInfo* provider = store.Provider(provider_index);
        return provider != nullptr && IsLocalProvider(*provider);
    });
}

}  // namespace lumbra::config
