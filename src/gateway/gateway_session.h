#pragma once
// How a program holding the gateway's token opens its web chat without the
// token ever appearing in an address: it asks the gateway, with the token
// in a Bearer header, for a one-time code ("POST /api/session-code"), and
// opens "<gateway>/?code=<code>". The gateway spends the code on that first
// load and leaves a session cookie that is not the token; proxies, history
// and logs only ever see a spent code.

#include <optional>
#include <string>

namespace lumbra::config {

// The chat's address (`gateway_url`'s path, "/" when it has none) with a
// fresh one-time code from the gateway at its origin. Nothing
// when the port is not the current user's (the token is then not sent),
// or the gateway does not hand out a code within a few seconds.
std::optional<std::string> OneTimeChatAddress(const std::string& gateway_url,
                                              const std::string& token);

}  // namespace lumbra::config
