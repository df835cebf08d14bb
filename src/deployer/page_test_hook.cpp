#include "deployer/page_test_hook.h"

#include <cstdlib>

#include "app/message_dialog.h"
#include "deployer/main_frame.h"
#include "deployer/web_view_host.h"
#include "ui/controls.h"
#include "ui/window.h"
#include "ui/window_registry.h"
#include "web/wke/control/wke_webkit.h"

namespace lumbra::deployer {
namespace {

// Message dialogs shown from now on are answered at once; other dialogs
// (the installer, the settings) are left to run as they do for a user.
void AnswerMessages(int answer) {
    ui::Window::SetModalHook([answer](ui::Window& dialog) {
        if (dynamic_cast<app::CMessageDlg*>(&dialog) == nullptr) {
            return;
        }
        const char* button = answer == app::IDYES ? "btnYes" : "btnClose";
        if (auto* found = dialog.FindControlAs<ui::Button>(button)) {
            found->Click();
        }
    });
}

// A window command (a request starting with '#', which no script body can).
void RunWindowCommand(CMainFrame& frame, const std::string& request,
                      const ui::LocalRequestServer::Reply& reply) {
    const auto blank = request.find(' ');
    const std::string command = request.substr(1, blank == std::string::npos ? blank : blank - 1);
    const std::string argument = blank == std::string::npos ? "" : request.substr(blank + 1);
    if (command == "answer") {
        AnswerMessages(std::atoi(argument.c_str()));
        reply("ok\n");
    } else if (command == "menu") {
        // The menu opens from its button as for a user, then the item is
        // clicked in it; the click reaches the window as a posted message.
        auto* button = frame.FindControlAs<ui::Button>("btnMenu");
        if (button == nullptr) {
            reply("error\nno menu button");
            return;
        }
        button->Click();
        if (argument.empty()) {
            reply("ok\n");  // left open
            return;
        }
        ui::MenuWindow* menu = frame.main_menu();
        if (menu == nullptr || !menu->ClickItem(argument)) {
            reply("error\nno menu item " + argument);
            return;
        }
        reply("ok\n");
    } else {
        reply("error\nunknown command " + command);
    }
}

}  // namespace

std::unique_ptr<ui::LocalRequestServer> StartPageTestHook(ui::WindowHandle frame) {
    const char* path = std::getenv(kPageHookVariable);
    if (path == nullptr || *path == '\0') {
        return nullptr;
    }
    return ui::LocalRequestServer::Listen(
        path, [frame](const std::string& request, const ui::LocalRequestServer::Reply& reply) {
            ui::Window* window = ui::WindowFromHandle(frame);
            if (auto* main = dynamic_cast<CMainFrame*>(window);
                main != nullptr && request.starts_with('#')) {
                RunWindowCommand(*main, request, reply);
                return;
            }
            auto* view = window != nullptr ? window->FindControlAs<ui::CWkeWebkitUI>(kPageViewName)
                                           : nullptr;
            if (view == nullptr) {
                reply("error\nno page view");
                return;
            }
            view->RunScript(request, [reply](bool ok, const std::string& text) {
                reply((ok ? "ok\n" : "error\n") + text);
            });
        });
}

}  // namespace lumbra::deployer
