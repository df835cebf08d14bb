#include "chat/chat_menu.h"

#include "app/app_context.h"
#include "chat/runtime_command.h"
#include "chat/status_icon.h"
#include "dialogs/about_dlg.h"
#include "dialogs/log_export.h"
#include "dialogs/network_check_dlg.h"
#include "dialogs/start_at_login_dlg.h"
#include "dialogs/support_bundle_dlg.h"
#include "gateway/gateway_pause.h"
#include "platform/ascii_text.h"

namespace lumbra::chat {

void OnChatMenuCommand(ui::WindowHandle main_window, const ui::MenuCommand& command,
                       app::MenuLanguageSwitch* language) {
    if (platform::EqualsIgnoreAsciiCase(command.user_data, "menuLang")) {
        if (language != nullptr) {
            app::SwitchLanguage(app::App(), command.name, *language);
        }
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
    const auto scheme = chat_address.find("://");
    const auto path = chat_address.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return chat_address.substr(0, path) + "/usage";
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
