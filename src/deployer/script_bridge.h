#pragma once
// The contract between the product page and the program.
//
// Native functions, global functions of the page, called synchronously:
//   Fun_Init()                      -> 0, 1 or 2: is the catalog ready
//   Fun_GetModelConfig()            -> base64 text of the provider and model list
//   Fun_GetAgentConfig()            -> base64 text of the agent list
//   Fun_SelectModel(provider, model, customModelId, endpointId, apiKey
//                   [, inputPrice, outputPrice])
//                                   -> 1 once the select-model worker started;
//                                      the prices (texts, per million tokens in
//                                      the catalog's currency) only for a custom
//                                      model, which stays unpriced without them
//   Fun_SelectAgent(group, template) -> 1 recorded or cleared, 0 out of range
//   Fun_Alert(text)                 -> 1 when the user answered Yes, else 0
//   Fun_LocalServer(address)        -> JSON text: whether the local model server
//                                      answers there, and the models it lists
//   Fun_SetLocalServer(address)     -> 1 when the local provider uses it from now on
//   Fun_GetPolicy()                 -> JSON text: what the organisation locks
//                                      ({"message", "provider", "model"}; -1
//                                      where nothing is locked); Fun_SelectModel
//                                      answers 0 to a request for anything else
// Commands, sent with wkeSendToNative(method, content) (ui/wke_webkit.h):
//   "SetWindowSize" "<width>,<height>", "J2N_CloseWindow", "J2N_RunParlette",
//   "J2N_OpenTos", "J2N_OpenTutorial" "<page number>", "J2N_OpenKefu",
//   "J2N_Alert" "<text>", "J2N_RetryCatalog" (asks the configuration server
//   again after the catalog did not arrive); any other method is ignored.
// The program calls the page's global JS_DeployEnvState(state) with 1 (the
// gateway runs and answers) or -1 (the deployment failed); before a -1 it
// calls JS_DeployEnvReason(text) when it knows why (the port's holder, the
// gateway's last log lines). Before either, while deploying,
// JS_KeyCheckState(state, provider, words) tells how the provider took the
// key: "accepted", "refused" (words: the provider's own) or "unchecked" (the
// provider could not be asked; words: why).

#include <string>
#include <string_view>

#include "config/provider_key_check.h"

namespace lumbra::deployer {

// Registers the native functions with the page engine.
void RegisterNatives();

// Runs a command the page sent. Always answers empty text.
std::string OnScriptCommand(std::string_view method, std::string_view content);

// The script that hands the deployment state to the page.
std::string DeployStateScript(int state);

// The script that hands the key check's outcome to the page.
std::string KeyCheckScript(const config::KeyCheckReport& report);
// The script that hands the reason of a failed deployment to the page, the
// text quoted as a JSON string; `port_held`: the cause is another user's
// program on the gateway's port.
std::string DeployReasonScript(const std::string& reason, bool port_held = false);

// Opens the tutorial page for the page number in the user's browser.
void OpenTutorial(int page);

}  // namespace lumbra::deployer
