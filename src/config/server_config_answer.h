#pragma once
// The configuration server's answer to the start-up fetch: a JSON object
// (comments allowed) that counts only when its "result" is the integer 1.
// Its "cf_config" object carries the object-store credentials, each
// enciphered as server_config_crypto.h describes.

#include <optional>
#include <string>
#include <string_view>

#include "app/deployment_settings.h"

namespace lumbra::config {

struct ServerCredentials {
    std::string account_id;  // "aid"
    std::string access_key;  // "ak"
    std::string secret_key;  // "sk"
    std::string bucket;      // "bucket"
};

struct ServerConfigAnswer {
    // Present when the answer has a "cf_config" object. A credential that is
    // missing, is no string or does not decipher is empty.
    std::optional<ServerCredentials> credentials;
};

// The accepted answer; nothing when the text is empty, does not start with
// "{", is no JSON object, or its result is not 1.
std::optional<ServerConfigAnswer> ReadServerConfigAnswer(std::string_view answer,
                                                         const app::DeploymentSettings& deployment);

}  // namespace lumbra::config
