#pragma once
// How the chat window starts the gateway when it does not answer: the same
// command, output file and search path as Corvane's start, and the same
// gateway variables: the token as stored (never made here), the data,
// configuration and workspace paths of the data folder, and the key of every
// provider that has one. Nothing is ended and nothing is written before the
// start.
//
// The child gets an explicit environment built from a copy of Parlette's
// own, taken once on the UI thread before the watcher starts; Parlette's
// process environment is never changed, so no thread can see it change.

#include <functional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "chat/chat_settings.h"
#include "gateway/gateway_launch.h"

namespace lumbra::chat {

// `base` with PATH extended by the bundle's folders and the gateway's
// variables set (replacing variables of the same name).
std::vector<std::string> ChatGatewayEnvironment(const std::vector<std::string>& base,
                                                const std::string& plugin_folder,
                                                const std::string& data_folder,
                                                const ChatSettings& settings);

// Waits for the gateway to say it listens up to the watcher's pause after a
// start, or until `stopping` says so. Failed when the plugin folder is
// missing, the shell could not be started, or it ended with an error.
config::GatewayStart StartGatewayForChat(const app::AppContext& context,
                                         const ChatSettings& settings,
                                         const std::vector<std::string>& base,
                                         const std::function<bool()>& stopping = {});

}  // namespace lumbra::chat
