#pragma once
// The commands of Parlette's main menu, as the main window hands them on:
// the language items (user data "menuLang"), "menuDownloadEdge" (the browser
// runtime command), "menuAbout", "menuExportLog", "menuNetworkCheck"
// and "menuSupportBundle".

#include "app/language_switch_ui.h"
#include "ui/messages.h"

namespace lumbra::chat {

// `language` may be null (no language switch then).
void OnChatMenuCommand(ui::WindowHandle main_window, const ui::MenuCommand& command,
                       app::MenuLanguageSwitch* language);

// The about dialog and the log export, the same as Corvane's menu commands.
void ShowChatAbout(ui::WindowHandle main_window);
void ExportChatLogs(ui::WindowHandle main_window);

}  // namespace lumbra::chat
