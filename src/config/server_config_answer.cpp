/*
 * Turns the configuration server's answer text into a ServerConfigAnswer. It first checks the
 * first character, then parses the JSON, then requires the integer result 1, and finally deciphers
 * the credentials in cf_config with the deployment's key. Any failure before the result check
 * yields nothing. After it the answer is accepted, even if every credential comes back empty.
 */
#include "config/server_config_answer.h"

#include <json/value.h>

#include "config/json_text.h"
#include "config/server_config_crypto.h"
#include "provision/base64.h"

namespace lumbra::config {
namespace {

ServerCredentials DecipherCredentials(const Json::Value& config,
                                      const app::DeploymentSettings& deployment) {
    // The key is stored in base64. If it does not decode, the key is empty, DecipherCredential
    // rejects it by size, and every credential comes out empty.
    const std::string key =
        provision::DecodeBase64(deployment.credential_key.reveal()).value_or("");
    const auto take = [&](const char* name) {
        const Json::Value& value = config[name];
        // A missing member reads as a null value, which is no string, so it yields an empty
        // credential rather than an error.
        return value.isString() ? DecipherCredential(value.asString(), key) : std::string();
    };
    return ServerCredentials{take("aid"), take("ak"), take("sk"), take("bucket")};
}

}  // namespace

std::optional<ServerConfigAnswer> ReadServerConfigAnswer(
    std::string_view answer, const app::DeploymentSettings& deployment) {
    // This spares the parser any text that cannot be an object, including an answer with leading
    // whitespace.
    if (answer.empty() || answer.front() != '{') {
        return std::nullopt;
    }
    const auto root = ParseJsonText(answer);
    if (!root || !root->isObject()) {
        return std::nullopt;
    }
    // isInt64 also keeps asInt64 from throwing on a number outside the 64-bit
    // range, such as 1e19.
    const Json::Value& result = (*root)["result"];
    if (!result.isInt64() || result.asInt64() != 1) {
        return std::nullopt;
    }
    ServerConfigAnswer accepted;
    if (const Json::Value& config = (*root)["cf_config"]; config.isObject()) {
        accepted.credentials = DecipherCredentials(config, deployment);
    }
    return accepted;
}

}  // namespace lumbra::config
