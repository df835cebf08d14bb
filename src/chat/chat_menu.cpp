/*
 * Carries out the chat window's menu commands, found by name, with language items recognised by
 * their user data and profile items by ProfileOfItem. A profile switch gives SwitchProfile
 * callbacks to stop and start the gateway. On success it asks for a restart and closes the main
 * window. The file also derives the usage page's address from the chat address and keeps exactly
 * one of the pause and resume items visible.
 */
#include "chat/chat_menu.h"

#include "app/app_context.h"
#include "app/log_file.h"
#include "app/restart_flag.h"
#include "chat/runtime_command.h"
#include "chat/status_icon.h"
#include "dialogs/about_dlg.h"
#include "dialogs/log_export.h"
#include "dialogs/network_check_dlg.h"
#include "dialogs/profile_menu.h"
#include "dialogs/start_at_login_dlg.h"
#include "dialogs/support_bundle_dlg.h"
#include "gateway/gateway_pause.h"
#include "gateway/profile_gateway.h"
#include "platform/ascii_text.h"
#include "platform/environment.h"
#include "profiles/profile_switch.h"
#include "ui/window_registry.h"

namespace lumbra::chat {

void OnChatMenuCommand(ui::WindowHandle main_window, const ui::MenuCommand& command,
                       app::MenuLanguageSwitch* language) {
    // The language check comes first, so a language item is never taken for another command with
    // the same name.
    if (platform::EqualsIgnoreAsciiCase(command.user_data, "menuLang")) {
        if (language != nullptr) {
            app::SwitchLanguage(app::App(), command.name, *language);
        }
    } else if (const auto profile = dialogs::ProfileOfItem(command, app::App().data_folder)) {
        SwitchChatProfile(main_window, *profile);
    } else if (command.name == "menuAbout") {
        ShowChatAbout(main_window);
    } else if (command.name == "menuExportLog") {
        ExportChatLogs(main_window);
    } else if (command.name == "menuDownloadEdge") {
        RunRuntimeCommand(main_window);
    } else if (command.name == "menuNetworkCheck") {
        dialogs::ShowNetworkCheckDialog(main_window);
    } else if (command.name == "menuSupportBundle") {
        dialogs::ShowSupportBundleDialog(main_window);
    } else if (command.name == kPauseItem || command.name == kResumeItem) {
        // The watcher sees the change at its next look and tells the window.
        gateway::SetPaused(app::App().data_folder, command.name == kPauseItem);
    } else if (command.name == "menuStartAtLogin") {
        dialogs::ShowStartAtLoginDialog(main_window, StatusIconHostPresent());
    }
}

std::string UsagePageAddress(const std::string& chat_address) {
    // When there is no "://", the search for the path starts at index 0.
    const auto scheme = chat_address.find("://");
    const auto path = chat_address.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return chat_address.substr(0, path) + "/usage";
}

void SwitchChatProfile(ui::WindowHandle main_window, const std::string& profile) {
    profiles::GatewayControl gateway;
    // The stop callback ends processes by the gateway's process name.
    gateway.stop = [] { config::KillProcessesByName(config::kGatewayProcessName); };
    // Started here with the other profile's token and keys, so the watcher
    // of this window finds it running rather than starting one with the
    // old ones; Parlette then starts again and loads the new chat.
    gateway.start = [] {
        // Any result other than Failed counts as started.
        return config::StartProfileGateway(app::App(), platform::CurrentEnvironment()) !=
               config::GatewayStart::Failed;
    };
    const profiles::SwitchOutcome outcome =
        profiles::SwitchProfile(app::App().data_folder, profile, gateway);
    // The outcome is logged as its number.
    app::LogLine("Profile switch to %s: %d", profile.c_str(), static_cast<int>(outcome));
    // Both kSwitched and kNotStarted lead to a restart. Any other outcome leaves the window as it
    // is.
    if (outcome == profiles::SwitchOutcome::kSwitched ||
        outcome == profiles::SwitchOutcome::kNotStarted) {
        // The restart flag is set before the close is posted, so it is already set when the window
        // handles WM_CLOSE.
        app::RequestRestart();
        ui::PostMessage(main_window, ui::WM_CLOSE);
    }
}

void ShowPauseItems(ui::MenuWindow& menu, bool paused) {
    menu.SetItemVisible(kPauseItem, !paused);
    menu.SetItemVisible(kResumeItem, paused);
}

void ShowChatAbout(ui::WindowHandle main_window) {
    dialogs::ShowAboutDialog(main_window);
}

void ExportChatLogs(ui::WindowHandle main_window) {
    dialogs::ExportLogs(main_window);
}

}  // namespace lumbra::chat
