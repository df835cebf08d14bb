#pragma once
// The local model provider ("local" in the catalog) talks to a model server
// on the user's own computer (Ollama, LM Studio, llama.cpp, vLLM, ...),
// which speaks the OpenAI-compatible API at an address of the user's
// choosing. The address is kept in the per-user Config.ini and replaces the
// catalog's baseUrl; the models offered are the ones the server lists; an
// API key is optional.

#include <string>
#include <vector>

#include "app/settings_layout.h"
#include "config/model_config.h"

namespace lumbra::config {

// Key of the chosen address in the per-user Config.ini.
inline constexpr const char* kLocalServerSetting = app::settings::kLocalServerUrl.key;

bool IsLocalProvider(const ProviderInfo& provider);

// The addresses the common local servers listen on by default, tried in
// this order: Ollama, LM Studio, llama.cpp's server (and LocalAI), vLLM.
const std::vector<std::string>& LocalServerDefaults();

// The address as typed, made whole: blanks trimmed, "http://" added when no
// scheme is given, no trailing "/". Empty when it is not an http(s) address.
std::string NormalizedServerAddress(const std::string& typed);

struct LocalServerProbe {
    std::string address;
    bool answers = false;
    bool needs_key = false;  // it answered, but refused to list without a key
    std::vector<std::string> models;
    std::string reason;  // without an answer: why
};

// Asks the server at `address` for its models (without a key).
LocalServerProbe ProbeLocalServer(const std::string& address);

// The first of `saved` (when set) and the defaults that answers; when none
// does, the probe of the first of them.
LocalServerProbe FindLocalServer(const std::string& saved);

// The address the store holds for the local provider (its baseUrl).
std::string LocalServerAddress(const CModelConfig& config);

// Makes `address` the local provider's: in the store and in Config.ini.
// False when the address is not an http(s) address or there is no local
// provider.
bool UseLocalServer(CModelConfig& config, const std::string& address);

// True when a selection of this provider may go without an API key.
bool KeyIsOptional(const CModelConfig& config, int provider_index);

}  // namespace lumbra::config
