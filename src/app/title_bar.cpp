/*
 * Builds the title label's text from the branding or the language file, puts it into a window's
 * "txtProduct" label, and turns clicks on the four window buttons into close, maximize, minimize
 * and restore messages to that window.
 */
#include "app/title_bar.h"

#include "app/app_context.h"
#include "app/language_file.h"
#include "ui/messages.h"
#include "ui/window_registry.h"

namespace lumbra::app {

std::string TitleBarText(const char* name_key) {
    const AppContext& context = App();
    const std::string name =
        context.branding.title_text.empty() ? GetText(name_key, "UI") : context.branding.title_text;
    // The version in the one form the About dialog shows too.
    const std::string version =
        context.branding.show_version ? context.GetVersionText(false) : std::string();
    // With show_version off the version is empty, so the text still ends in the two spaces, e.g. a
    // name "Chat" gives "Chat  ".
    return name + "  " + version;
}

void ShowTitleBarText(ui::Window& window, const std::string& text) {
    if (ui::Control* title = window.FindControl("txtProduct")) {
        title->SetText(text);
    }
}

bool ClickTitleBarButton(ui::Window& window, const std::string& button,
                         std::intptr_t close_reason) {
    // A control missing from the layout is skipped, so a layout without "btnRestore" still
    // maximizes.
    const auto show = [&window](const char* control, bool visible) {
        if (ui::Control* found = window.FindControl(control)) {
            found->SetVisible(visible);
        }
    };
    if (button == "btnClose") {
        // Posted rather than sent, so the close runs after this click handler has returned; the
        // reason travels as the lparam.
        ui::PostMessage(window.handle(), ui::WM_CLOSE, 0, close_reason);
    } else if (button == "btnMax") {
        // The two buttons swap visibility before the state change; SendMessage makes the window
        // resize before the call returns.
        show("btnMax", false);
        show("btnRestore", true);
        ui::SendMessage(window.handle(), ui::WM_SYSCOMMAND, ui::SC_MAXIMIZE);
    } else if (button == "btnMin") {
        ui::PostMessage(window.handle(), ui::WM_SYSCOMMAND, ui::SC_MINIMIZE);
    } else if (button == "btnRestore") {
        show("btnMax", true);
        show("btnRestore", false);
        ui::SendMessage(window.handle(), ui::WM_SYSCOMMAND, ui::SC_RESTORE);
    } else {
        return false;
    }
    return true;
}

}  // namespace lumbra::app
