#include "gateway/repair_installation.h"

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/language_file.h"
#include "app/log_file.h"
#include "app/message_dialog.h"
#include "app/startup.h"
#include "config/model_config.h"
#include "gateway/apply_model_selection.h"
#include "gateway/gateway_launch.h"
#include "gateway/gateway_port.h"
#include "gateway/gateway_record.h"
#include "gateway/paused_start_question.h"
#include "platform/environment.h"
#include "provision/bundle_urls.h"
#include "provision/environment_check.h"
#include "provision/installed_files.h"
#include "provision/installer_dialog.h"
#include "ui/ui_thread.h"

namespace lumbra::config {

namespace {

// The start waits for the gateway to say it listens on a thread of its own,
// while this thread keeps the windows drawn.
GatewayStart StartWhileDrawing(const std::string& plugin,
                               const std::vector<std::string>& environment) {
    auto start = std::async(std::launch::async, [&] {
        GatewayStartWait wait;
        wait.ready_bound = kGatewayReadyWait;
        return LaunchGateway(plugin, environment, wait);
    });
    const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(
        kGatewayReadyWait + std::chrono::seconds(5));
    ui::PumpEventsUntil(
        [&start] { return start.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        static_cast<int>(bound.count()));
    return start.get();
}

RepairResult Repair(ui::WindowHandle owner) {
    const app::AppContext& context = app::App();
    const provision::InstalledCheck before = provision::CheckInstalledFiles(context.data_folder);
    RepairResult result;
    if (!before.recorded) {
        return result;
    }
    result.found = before.Count();
    result.checked = before.checked;
    if (result.found == 0) {
        result.outcome = RepairOutcome::NothingFound;
        return result;
    }
    for (const provision::InstalledDifference& difference : before.differences) {
        app::LogLine("Repair: %s has %zu changed, %zu missing and %zu added files",
                     difference.bundle.c_str(), difference.changed.size(),
                     difference.missing.size(), difference.added.size());
        provision::ShowInstaller(owner, provision::BundleUrl(difference.bundle),
                                 StoreAccess(ModelConfig()));
    }
    if (provision::CheckInstalledFiles(context.data_folder).Count() != 0) {
        result.outcome = RepairOutcome::Failed;
        return result;
    }
    // A paused assistant stays paused unless the user says otherwise: the
    // files are repaired either way, and the paused gateway is not running.
    if (!gateway::MayStartGateway(context.data_folder, owner)) {
        app::LogLine("Repair: the files were reinstalled; the paused gateway was not started");
        result.outcome = RepairOutcome::RepairedPaused;
        return result;
    }
    // The running gateway may hold files of the old installation open, or
    // run from the folder the reinstall moved aside; the recorded one is
    // ended wherever it runs, and started afresh from the repaired files.
    KillProcessesByName(kGatewayProcessName);
    const std::string plugin = provision::PluginFolder(context);
    const auto variables = ModelConfig().Locked(
        [&](const ModelStore& store) { return GatewayVariables(store, context.data_folder); });
    const GatewayStart start = StartWhileDrawing(
        plugin, GatewayEnvironment(platform::CurrentEnvironment(), plugin, variables));
    // Restarted means: the gateway answering is the one just started with
    // the configuration as it is.
    const bool serves = start != GatewayStart::Failed && IsGatewayUp() &&
                        AnsweringGatewayIsConfigured(context.data_folder, GatewayProbeUrl(),
                                                     GatewayConfigFile(context.data_folder));
    if (!serves) {
        app::LogLine("Repair: the gateway did not come up from the repaired installation");
    }
    result.outcome = serves ? RepairOutcome::Repaired : RepairOutcome::GatewayDown;
    return result;
}

}  // namespace

RepairResult RepairInstallation(ui::WindowHandle owner) {
    const RepairResult result = Repair(owner);
    const char* key = "RepairNoRecord";
    int style = app::MB_ICONINFORMATION;
    switch (result.outcome) {
        case RepairOutcome::NoRecord:
            break;
        case RepairOutcome::NothingFound:
            key = "RepairNothingFound";
            break;
        case RepairOutcome::Repaired:
            key = "RepairDone";
            break;
        case RepairOutcome::RepairedPaused:
            key = "RepairDonePaused";
            break;
        case RepairOutcome::Failed:
            key = "RepairFailed";
            style = app::MB_ICONERROR;
            break;
        case RepairOutcome::GatewayDown:
            key = "RepairGatewayDown";
            style = app::MB_ICONERROR;
            break;
    }
    app::ShowMessage(owner,
                     app::FormatText(app::GetTextOrEmpty(key, "Message"),
                                     // "All %s installed files are as they were installed."
                                     std::to_string(result.outcome == RepairOutcome::NothingFound
                                                        ? result.checked
                                                        : result.found)),
                     app::GetTextOrEmpty("Title", "Message"), style, false);
    return result;
}

}  // namespace lumbra::config
