#pragma once
// The "gateway" section of a kestrune.json a test writes for a real gateway:
// local, on loopback at `port`, its token taken from the environment the
// programs start it with.

#include <json/value.h>

#include "support/test_json.h"

namespace lumbra::test {

inline Json::Value LoopbackGatewaySection(int port) {
    return JsonObject(
        {{"port", port},
         {"bind", "loopback"},
         {"mode", "local"},
         {"auth", JsonObject({{"mode", "token"}, {"token", "${KESTRUNE_WEBUI_TOKEN}"}})}});
}

}  // namespace lumbra::test
