/*
 * Runs one model selection from key check to a confirmed gateway: RunSelectModelWorker checks the
 * key, calls ApplyModelSelection, polls with WaitForGatewayAnswer, then verifies that the
 * answering gateway is the one recorded for the configuration just written. Each stage is a
 * DeploymentStep whose End records its outcome. GatewaySelectionBody turns the worker slot's stop
 * flag into the quit callback.
 */
#include "gateway/gateway_health_wait.h"

#include <atomic>
#include <thread>

#include "app/app_context.h"
#include "app/log_file.h"
#include "config/deployment_step.h"
#include "config/provider_key_check.h"
#include "gateway/apply_model_selection.h"
#include "gateway/gateway_identity.h"
#include "gateway/gateway_launch.h"
#include "gateway/gateway_port.h"
#include "gateway/gateway_record.h"
#include "ui/window_registry.h"

namespace lumbra::config {
namespace {

// Zero means no override; it is atomic so a test thread may set it while a worker reads it.
std::atomic<std::chrono::milliseconds::rep> g_limit_for_testing{0};

std::chrono::milliseconds StartLimit() {
    const auto limit = g_limit_for_testing.load();
    return limit > 0 ? std::chrono::milliseconds(limit) : kGatewayStartLimit;
}

}  // namespace

void SetGatewayStartLimitForTesting(std::chrono::milliseconds limit) {
    g_limit_for_testing = limit.count();
}

int WaitForGatewayAnswer(const std::function<bool()>& quit_requested,
                         ui::WindowHandle message_owner) {
    const auto start = std::chrono::steady_clock::now();
    // Read once per wait, so a change made during a wait applies only to the next one.
    const auto limit = StartLimit();
    while (!quit_requested()) {
        if (IsGatewayUp()) {
            return 1;
        }
        // Our gateway cannot listen while another user's program holds the
        // port, however long it is given.
        if (ReportPortTaken(GatewayProbeUrl(), message_owner)) {
            return -1;
        }
        // Past the limit the wait still goes on while any product gateway process runs; it gives
        // up only when FindProcessByName finds none.
        if (std::chrono::steady_clock::now() - start >= limit &&
            FindProcessByName(kGatewayProcessName) == 0) {
            return -1;
        }
        std::this_thread::sleep_for(kHealthCheckPause);
    }
    return -1;
}

int RunSelectModelWorker(const SelectModelRequest& request, ui::WindowHandle main_window,
                         const std::function<bool()>& quit_requested) {
    // `whole` gets an End only on success or on a quit during the wait; the other returns leave it
    // unended.
    DeploymentStep whole("the whole deployment");
    // The key is checked before anything is installed or changed, so a key
    // the provider refuses fails at once and is not stored.
    {
        DeploymentStep checked("the API key with the provider");
        const auto key_check = CheckSelectionKey(request);
        // Quit is checked after the provider was asked, so a selection no longer wanted posts no
        // report.
        if (quit_requested()) {
            checked.End("no longer awaited");
            return -1;
        }
        if (key_check) {
            ui::PostMessage(main_window, ui::Message{kKeyCheckMessage, 0, 0, *key_check});
            if (key_check->state == KeyCheckReport::State::Refused) {
                checked.End("refused by the provider");
                return -1;
            }
            checked.End(key_check->state == KeyCheckReport::State::Accepted
                            ? "accepted"
                            : "not checked: the provider could not be asked");
        } else {
            checked.End("not checked: no key or no such provider");
        }
    }
    const int result = ApplyModelSelection(request, main_window, quit_requested);
    if (result != 1) {
        return result;
    }
    DeploymentStep answer("the gateway's first answer");
    int answered = WaitForGatewayAnswer(quit_requested, main_window);
    const std::string& data_folder = app::App().data_folder;
    // Only a positive answer is verified; a -1 from the wait passes through unchanged.
    if (answered == 1 && !AnsweringGatewayIsConfigured(data_folder, GatewayProbeUrl(),
                                                       GatewayConfigFile(data_folder))) {
        // Another gateway answers there than the one started with this
        // configuration: success would name a model the chat does not use.
        app::LogLine("The gateway answering is not the one started with this configuration");
        answer.End("failed: another gateway answers");
        answered = -1;
    } else if (answered == 1) {
        answer.End("answered");
        whole.End("succeeded");
    } else if (quit_requested()) {
        answer.End("no longer awaited: a new selection or the end of the program");
        whole.End("given up");
    }
    return answered;
}

SelectModelBody GatewaySelectionBody(std::function<ui::WindowHandle()> main_window) {
    return [main_window = std::move(main_window)](const SelectModelRequest& request,
                                                  const std::atomic<bool>& stop) {
        // The window is looked up each time a worker starts, and the quit callback reads the
        // slot's stop flag by reference for the length of the call.
        return RunSelectModelWorker(request, main_window ? main_window() : 0,
                                    [&stop] { return stop.load(); });
    };
}

}  // namespace lumbra::config
