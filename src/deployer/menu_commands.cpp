#include "deployer/menu_commands.h"

#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_context.h"
#include "app/language_file.h"
#include "app/log_file.h"
#include "app/message_dialog.h"
#include "app/restart_flag.h"
#include "app/secret_store.h"
#include "app/settings_layout.h"
#include "app/web_page.h"
#include "config/gateway_config.h"
#include "config/select_model_worker.h"
#include "dialogs/about_dlg.h"
#include "dialogs/backup_flow.h"
#include "dialogs/feedback_dlg.h"
#include "dialogs/log_export.h"
#include "dialogs/network_check_dlg.h"
#include "dialogs/profiles_dlg.h"
#include "dialogs/setting_dlg.h"
#include "dialogs/support_bundle_dlg.h"
#include "gateway/gateway_launch.h"
#include "gateway/profile_gateway.h"
#include "gateway/repair_installation.h"
#include "platform/environment.h"
#include "profiles/profile_secrets.h"
#include "profiles/profile_switch.h"
#include "ui/wait_cursor.h"
#include "ui/window_registry.h"
#include "update/go_back.h"
#include "update/update_check.h"

namespace lumbra::deployer {

void CheckForUpdateNow(ui::WindowHandle main_window, update::CUpdate& checker) {
    if (checker.IsChecking()) {
        app::ShowMessageByKey("Updating", main_window, app::MB_ICONINFORMATION);
        return;
    }
    update::NewVersionAnswer answer;
    {
        const ui::WaitCursor wait(main_window);
        answer = checker.CheckNewVersion();
    }
    // A check that could not ask the server is no proof of being current:
    // the user learns that it failed and why.
    if (answer.outcome == update::NewVersionAnswer::Outcome::Failed) {
        app::ShowMessage(main_window, answer.failure, app::GetText("Error", "Message"),
                         app::MB_ICONERROR, false);
        return;
    }
    if (answer.outcome == update::NewVersionAnswer::Outcome::Current) {
        app::ShowMessageByKey("NotUpdate", main_window, app::MB_ICONINFORMATION);
        return;
    }
    // The update dialog; once it has the setup program, the program ends so
    // that the setup can run.
    update::OfferNewVersion(main_window, checker);
}

void ResetEnvironment(ui::WindowHandle main_window) {
    // Only a clear Yes resets: a question that could not be shown (answer
    // 0) must not delete the user's settings.
    if (app::ShowMessageByKey("ResetEnv", main_window,
                              app::MB_YESNO | app::MB_DEFBUTTON2 | app::MB_ICONWARNING) !=
        app::IDYES) {
        return;
    }
    // A selection still being applied would write Config.ini again after it
    // is gone; it is stopped first.
    config::SelectModelWorker().Stop(config::SelectModelWorkerSlot::kHandOverWaitMs);
    // The keys go with Config.ini; a provider whose key the gateway file
    // holds in clear keeps only a reference to its variable there.
    config::RemoveClearApiKeysFromGatewayFile(app::App());
    // Every secret of ours leaves the keyring as well; a reset asked for
    // before the start-up worker reached the keyring asks it here.
    auto secrets =
        config::ModelConfig().Locked([](const config::ModelStore& store) { return store.secrets; });
    if (secrets == nullptr) {
        secrets = std::make_shared<const app::SecretStore>(profiles::OpenActiveSecrets(app::App()));
    }
    secrets->RemoveAll(app::SecretNames(app::App()));
    const std::string user_config =
        app::SettingsFilePath(app::App(), app::SettingsFile::UserConfig);
    if (!user_config.empty()) {
        ::unlink(user_config.c_str());
    }
    config::KillProcessesByName(config::kChatProcessName);
    config::KillProcessesByName(config::kGatewayProcessName);
    app::RequestRestart();
    ui::PostMessage(main_window, ui::WM_CLOSE);
}

void SwitchCorvaneProfile(ui::WindowHandle main_window, const std::string& profile) {
    const bool was_running = config::IsGatewayUp();
    profiles::GatewayControl gateway;
    gateway.stop = [] {
        // A selection still being applied would write into the profile
        // being left.
        config::SelectModelWorker().Stop(config::SelectModelWorkerSlot::kHandOverWaitMs);
        config::KillProcessesByName(config::kChatProcessName);
        config::KillProcessesByName(config::kGatewayProcessName);
    };
    gateway.start = [was_running] {
        return !was_running ||
               config::StartProfileGateway(app::App(), platform::CurrentEnvironment()) !=
                   config::GatewayStart::Failed;
    };
    const profiles::SwitchOutcome outcome =
        profiles::SwitchProfile(app::App().data_folder, profile, gateway);
    app::LogLine("Profile switch to %s: %d", profile.c_str(), static_cast<int>(outcome));
    if (outcome == profiles::SwitchOutcome::kSwitched ||
        outcome == profiles::SwitchOutcome::kNotStarted) {
        // The page, the selections and the keys are read again at start-up.
        app::RequestRestart();
        ui::PostMessage(main_window, ui::WM_CLOSE);
    }
}

bool RunMenuCommand(ui::WindowHandle main_window, const ui::MenuCommand& command) {
    using Command = std::function<void(ui::WindowHandle)>;
    static const std::map<std::string_view, Command> commands = {
        {"menuAbout", dialogs::ShowAboutDialog},
        {"menuUpdate", [](ui::WindowHandle owner) { CheckForUpdateNow(owner); }},
        {"menuSetting", [](ui::WindowHandle owner) { dialogs::ShowSettingDialog(owner); }},
        {"menuKefu",
         [](ui::WindowHandle owner) {
             app::OpenWebPage(owner, app::App().endpoints.support_page);
         }},
        {"menuFeedback", dialogs::ShowFeedbackDialog},
        {"menuExportLog", [](ui::WindowHandle owner) { dialogs::ExportLogs(owner); }},
        {"menuRepair", [](ui::WindowHandle owner) { config::RepairInstallation(owner); }},
        {"menuNetworkCheck",
         [](ui::WindowHandle owner) { dialogs::ShowNetworkCheckDialog(owner); }},
        {"menuSupportBundle",
         [](ui::WindowHandle owner) { dialogs::ShowSupportBundleDialog(owner); }},
        {"menuResetEnv", ResetEnvironment},
        {"menuBackup", dialogs::BackUpActiveProfile},
        {"menuManageProfiles", dialogs::ShowProfilesDialog},
        {"menuRestore",
         [](ui::WindowHandle owner) {
             dialogs::RestoreFromBackup(owner, [owner](const std::string& profile) {
                 SwitchCorvaneProfile(owner, profile);
             });
         }},
        {update::kGoBackItem, [](ui::WindowHandle owner) { update::GoBackToKeptVersion(owner); }},
    };
    const auto found = commands.find(command.name);
    if (found == commands.end()) {
        return false;
    }
    found->second(main_window);
    return true;
}

}  // namespace lumbra::deployer
