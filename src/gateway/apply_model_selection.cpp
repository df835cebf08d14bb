#include "gateway/apply_model_selection.h"

#include <cctype>
#include <climits>
#include <memory>
#include <mutex>

#include "app/app_context.h"
#include "app/message_dialog.h"
#include "app/secret_store.h"
#include "app/settings_layout.h"
#include "config/agent_template.h"
#include "config/deployment_step.h"
#include "config/gateway_config.h"
#include "config/local_server.h"
#include "config/select_model_state.h"
#include "gateway/gateway_identity.h"
#include "gateway/gateway_launch.h"
#include "gateway/gateway_port.h"
#include "gateway/gateway_port_move.h"
#include "gateway/gateway_record.h"
#include "gateway/paused_start_question.h"
#include "platform/environment.h"
#include "provision/environment_check.h"

namespace lumbra::config {
namespace {

// The page's texts were formed with "%d"; anything else reads as far as it
// is a decimal number, and as 0 when it is none at all.
int DecimalValue(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT_MAX) {
            return 0;  // no index of ours is that large
        }
    }
    return static_cast<int>(negative ? -value : value);
}

// Steps from the runtime check on change the configuration files and start
// the gateway; one worker at a time goes through them.
std::mutex& ApplyMutex() {
    static std::mutex mutex;
    return mutex;
}

struct Saved {
    bool selection_changed = false;
};

}  // namespace

provision::ObjectStoreAccess StoreAccess(const CModelConfig& config) {
    return config.Locked([](const ModelStore& store) {
        return provision::ObjectStoreAccess{store.account_id, store.access_key, store.secret_key,
                                            store.bucket};
    });
}

std::vector<std::pair<std::string, std::string>> GatewayVariables(const ModelStore& store,
                                                                  const std::string& data_folder) {
    auto variables = GatewayCoreVariables(store.gateway_token, data_folder);
    for (const auto& [index, provider] : store.providers) {
        if (!provider.api_key.empty() && !provider.api_key_name.empty()) {
            variables.emplace_back(provider.api_key_name, provider.api_key);
        }
    }
    return variables;
}

int ApplyModelSelection(const SelectModelRequest& request, ui::WindowHandle main_window,
                        const std::function<bool()>& quit_requested) {
    // A price that does not read leaves the model unpriced, never free.
    const GatewaySelection selection{
        DecimalValue(request.provider_index), DecimalValue(request.model_index),
        request.custom_model_id, request.endpoint_id,
        DecimalValue(request.model_index) == -1
            ? ParseModelPrice(request.input_price, request.output_price)
            : std::nullopt};
    const std::string& api_key = request.api_key;
    CModelConfig& config = ModelConfig();
    DeploymentStep checked("the selection");
    // A model server on the user's own computer usually takes no key.
    if (api_key.empty() && !KeyIsOptional(config, selection.provider_index)) {
        checked.End("refused: no API key");
        return -1;
    }
    if (selection.model_index == -1 && selection.custom_model_id.empty()) {
        checked.End("refused: a custom model without its id");
        return -1;
    }
    const bool known = config.Locked([&](const ModelStore& store) {
        return selection.provider_index >= 0 && selection.provider_index < store.ProviderCount() &&
               store.Provider(selection.provider_index) != nullptr;
    });
    if (!known) {
        checked.End("refused: no such provider");
        return -1;
    }
    checked.End("accepted");

    const std::lock_guard apply(ApplyMutex());
    const app::AppContext& context = app::App();
    {
        DeploymentStep runtime("the runtime bundle");
        if (!provision::CheckRuntimeBundle(main_window, StoreAccess(config))) {
            runtime.End("failed: missing and not installed");
            app::ShowMessageByKey("VXEnvFailed", main_window, app::MB_ICONERROR);
            return -1;
        }
        runtime.End("ready");
    }

    // Keys are compared exactly: a key whose letter case was corrected is a
    // different key. The gateway reads its keys from its environment when
    // it starts, so a new key also needs a new start.
    // The store's values change under the lock; the secrets are written
    // after it, since a keyring may take its time.
    DeploymentStep keys("the token and the API key");
    std::vector<std::pair<std::string, std::string>> to_store;
    std::shared_ptr<const app::SecretStore> secrets;
    const bool key_changed = config.Locked([&](ModelStore& store) {
        secrets = store.Secrets();
        if (store.gateway_token.empty()) {
            store.gateway_token = GenerateGatewayToken();
            to_store.emplace_back(app::kGatewayTokenSecret, store.gateway_token);
        }
        ProviderInfo* provider = store.Provider(selection.provider_index);
        if (provider == nullptr || provider->api_key == api_key) {
            return false;
        }
        provider->api_key = api_key;
        if (!provider->api_key_name.empty()) {
            to_store.emplace_back(provider->api_key_name, api_key);
        }
        return true;
    });
    for (const auto& [name, value] : to_store) {
        secrets->Write(name, value);
    }
    keys.End(key_changed ? "stored, the key changed" : "stored, the key is unchanged");

    DeploymentStep agent("the agent template");
    const bool agent_changed = ApplyAgentTemplate(config, SelectState(), context);
    agent.End(agent_changed ? "installed" : "unchanged");

    DeploymentStep written("the gateway configuration");
    const auto outcome = config.Locked([&](ModelStore& store) -> std::optional<Saved> {
        const auto model = WriteGatewayConfig(store, selection);
        if (!model) {
            return std::nullopt;
        }
        const ProviderInfo* provider = store.Provider(selection.provider_index);
        Saved saved;
        if (provider->index != store.selected_provider || model->index != store.selected_model) {
            store.selected_provider = provider->index;
            store.selected_model = model->index;
            store.Write(app::settings::kSelectedProvider, provider->index);
            store.Write(app::settings::kSelectedModel, model->index);
            saved.selection_changed = true;
        }
        return saved;
    });
    if (!outcome) {
        written.End("failed: not written");
        return -1;
    }
    written.End(outcome->selection_changed ? "written, a new model" : "written, the same model");
    // The health check runs outside the store's lock: it may take seconds.
    if (!outcome->selection_changed && !agent_changed && !key_changed) {
        DeploymentStep running("the running gateway");
        // A gateway left from before (one started with another file) is
        // started again even when it answers.
        const bool up =
            IsGatewayUp() && AnsweringGatewayIsConfigured(context.data_folder, GatewayProbeUrl(),
                                                          GatewayConfigFile(context.data_folder));
        running.End(up ? "answers with this selection, kept"
                       : "not answering as configured, started again");
        if (up) {
            return 1;
        }
    }

    // A gateway started now could not listen where another user's program
    // already does: it moves to a free port when the user agrees. The
    // document in memory takes the port too, so a later merge keeps it.
    {
        DeploymentStep port("the gateway's port");
        const PortOffer offer =
            OfferGatewayPortMove(GatewayProbeUrl(), main_window, [&](std::uint16_t port_number) {
                return config.Locked([&](ModelStore& store) {
                    if (store.state_folder.empty() || !store.gateway_document.isObject()) {
                        return false;
                    }
                    store.gateway_document["gateway"]["port"] = port_number;
                    return WriteGatewayPort(store.state_folder + "kestrune.json", port_number);
                });
            });
        if (offer == PortOffer::Kept) {
            port.End("failed: held by another user's program, kept");
            return -1;
        }
        port.End(offer == PortOffer::Moved ? "moved to a free port" : "free or ours");
    }

    // The selection is stored by now; a gateway the user paused starts with
    // it once resumed, and only now if the user says so.
    if (!gateway::MayStartGateway(context.data_folder, main_window)) {
        DeploymentStep kept("the paused assistant");
        kept.End("kept paused at the user's word: not started");
        return -1;
    }

    {
        DeploymentStep ended("ending the chat window and the old gateway");
        KillProcessesByName(kChatProcessName);
        KillProcessesByName(kGatewayProcessName);
        ended.End("done");
    }

    // The token and the keys go into the gateway's environment only; this
    // program's own stays as it is, for everything it starts later.
    const std::string plugin = provision::PluginFolder(context);
    const auto variables = config.Locked(
        [&](const ModelStore& store) { return GatewayVariables(store, context.data_folder); });
    DeploymentStep started("the gateway start");
    GatewayStartWait wait;
    wait.ready_bound = kGatewayReadyWait;
    wait.quit = quit_requested;
    const GatewayStart start = LaunchGateway(
        plugin, GatewayEnvironment(platform::CurrentEnvironment(), plugin, variables), wait);
    if (start == GatewayStart::Failed) {
        return -1;
    }
    started.End(start == GatewayStart::Ready ? "started, listening" : "started");
    return 1;
}

}  // namespace lumbra::config
