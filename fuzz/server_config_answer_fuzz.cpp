// The configuration server's answer from any text, with the credentials
// deciphered under a fixed key, and the base64 texts it carries: whatever
// decodes must encode and decode to the same bytes again.

#include "config/server_config_answer.h"
#include "fuzz_input.h"
#include "provision/base64.h"

using lumbra::fuzz::Check;

namespace {

// base64 of the 16 bytes "fuzzing-key-0001"; the seeds are enciphered with it.
constexpr char kCredentialKey[] = "ZnV6emluZy1rZXktMDAwMQ==";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = lumbra::fuzz::AsText(data, size);
    static const lumbra::app::DeploymentSettings deployment = [] {
        lumbra::app::DeploymentSettings settings;
        settings.credential_key = lumbra::app::SecretText(kCredentialKey);
        return settings;
    }();
    lumbra::config::ReadServerConfigAnswer(text, deployment);

    if (const auto bytes = lumbra::provision::DecodeBase64(text)) {
        Check(lumbra::provision::DecodeBase64(lumbra::provision::EncodeBase64(*bytes)) == bytes);
    }
    return 0;
}
