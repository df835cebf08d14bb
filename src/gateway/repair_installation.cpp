#include "gateway/repair_installation.h"

#include <string>

#include "app/app_context.h"
#include "app/language_file.h"
#include "app/log_file.h"
#include "app/message_dialog.h"
#include "app/startup.h"
#include "config/model_config.h"
#include "gateway/apply_model_selection.h"
#include "gateway/gateway_launch.h"
#include "platform/environment.h"
#include "provision/bundle_urls.h"
#include "provision/environment_check.h"
#include "provision/installed_files.h"
#include "provision/installer_dialog.h"

namespace lumbra::config {

namespace {

RepairResult Repair(ui::WindowHandle owner) {
    const app::AppContext& context = app::App();
    const provision::InstalledCheck before = provision::CheckInstalledFiles(context.data_folder);
    RepairResult result;
    if (!before.recorded) {
        return result;
    }
    result.found = before.Count();
    if (result.found == 0) {
        result.outcome = RepairOutcome::NothingFound;
        return result;
    }
    for (const provision::InstalledDifference& difference : before.differences) {
        app::LogLine("Repair: %s has %zu changed and %zu missing files", difference.bundle.c_str(),
                     difference.changed.size(), difference.missing.size());
        provision::ShowInstaller(owner, provision::BundleUrl(difference.bundle),
                                 StoreAccess(ModelConfig()));
    }
    if (provision::CheckInstalledFiles(context.data_folder).Count() != 0) {
        result.outcome = RepairOutcome::Failed;
        return result;
    }
    // The running gateway may hold files of the old installation open; it is
    // started afresh from the repaired one.
    KillProcessesByName(kGatewayProcessName);
    const std::string plugin = provision::PluginFolder(context);
    const auto variables = ModelConfig().Locked(
        [&](const ModelStore& store) { return GatewayVariables(store, context.data_folder); });
    StartGatewayProcess(plugin,
                        GatewayEnvironment(platform::CurrentEnvironment(), plugin, variables));
    result.outcome = RepairOutcome::Repaired;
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
        case RepairOutcome::Failed:
            key = "RepairFailed";
            style = app::MB_ICONERROR;
            break;
    }
    app::ShowMessage(
        owner, app::FormatText(app::GetTextOrEmpty(key, "Message"), std::to_string(result.found)),
        app::GetTextOrEmpty("Title", "Message"), style, false);
    return result;
}

}  // namespace lumbra::config
