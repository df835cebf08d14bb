#pragma once
// The commands of Parlette's main menu, as the main window hands them on:
// the language items (user data "menuLang"), "menuDownloadEdge" (the browser
// runtime command), "menuAbout", "menuExportLog", "menuNetworkCheck"
// "menuSupportBundle", "menuStartAtLogin" (what starts at log-on), "menuUsage"
// (the usage page, opened by the window itself) and the
// pause items, "menuPause" and "menuResume" (gateway/gateway_pause.h).

#include <string>

#include "app/language_switch_ui.h"
#include "ui/menu.h"
#include "ui/messages.h"

namespace lumbra::chat {

// `language` may be null (no language switch then).
void OnChatMenuCommand(ui::WindowHandle main_window, const ui::MenuCommand& command,
                       app::MenuLanguageSwitch* language);

// The usage page, which the window opens in its own browser (it handles
// this item itself, before the commands above).
inline constexpr char kUsageItem[] = "menuUsage";

// The usage page's address on the gateway whose chat is at `chat_address`
// ("http://127.0.0.1:18789/" gives "http://127.0.0.1:18789/usage").
std::string UsagePageAddress(const std::string& chat_address);

inline constexpr char kPauseItem[] = "menuPause";
inline constexpr char kResumeItem[] = "menuResume";

// Shows only the pause item that applies to the pause as it is: for the
// window that opens the menu, right after it opened it.
void ShowPauseItems(ui::MenuWindow& menu, bool paused);

// A profile slot: the gateway is stopped and started on the other profile,
// and Parlette starts again on it (the chat reloads with that profile's
// conversations).
void SwitchChatProfile(ui::WindowHandle main_window, const std::string& profile);

// The about dialog and the log export, the same as Corvane's menu commands.
void ShowChatAbout(ui::WindowHandle main_window);
void ExportChatLogs(ui::WindowHandle main_window);

}  // namespace lumbra::chat
