#pragma once
// Applies one selection of the page and (re)starts the gateway: checks the
// runtime (installing it when missing), makes the gateway token once, saves
// the API key, installs a newly chosen agent template, merges the selection
// into kestrune.json, and unless the same selection (same model, key and
// template) already runs, ends the running gateway and chat window and starts
// the gateway with an environment of its own (the program's environment is
// never changed). Runs on the select-model worker thread.
//
// Two workers never apply at the same time: a worker that starts while an
// earlier one still applies waits for it, so the configuration files and
// the gateway's processes are only ever changed by one of them.

#include <string>
#include <vector>

#include <functional>
#include "config/model_config.h"

#include "config/select_model_request.h"
#include "provision/object_store_access.h"
#include "ui/messages.h"

namespace lumbra::config {

// 1: the gateway was started (or already answers with this selection);
// -1: failure. `main_window` owns the installer dialog and the messages.
// The start waits for the gateway's readiness line until `quit_requested`
// says the result is no longer wanted.
int ApplyModelSelection(const SelectModelRequest& request, ui::WindowHandle main_window,
                        const std::function<bool()>& quit_requested = {});

// The object-store credentials the store holds, for the installer.
provision::ObjectStoreAccess StoreAccess(const CModelConfig& config);

// The variables of every gateway start, in the order they are set: the
// token, the data, workspace and configuration paths, then the key of every
// provider that has one (in index order), as (name, value) pairs.
std::vector<std::pair<std::string, std::string>> GatewayVariables(const ModelStore& store,
                                                                  const std::string& data_folder);

}  // namespace lumbra::config
