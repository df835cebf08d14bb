/*
 * Serves a local request channel that lets whole-process tests inspect and drive the main window.
 * StartChatTestHook listens only when the hook variable names a path, and it routes each request
 * to Serve with the window handle. Serve looks the window up again for each request, splits the
 * command from its argument and answers through the reply callback; for eval, that answer comes
 * only once the script has finished.
 */
#include "chat/chat_test_hook.h"

#include <json/value.h>
#include <json/writer.h>

#include <cstdlib>

#include "chat/main_frame.h"
#include "ui/window_registry.h"

namespace lumbra::chat {
namespace {

void AnswerDialogs(int answer) {
    // The hook stays in force for every later modal dialog until another "answer" replaces it. A 6
    // clicks "btnYes" and any other number clicks "btnClose"; a dialog without that button is left
    // open.
    ui::Window::SetModalHook([answer](ui::Window& dialog) {
        const char* button = answer == 6 ? "btnYes" : "btnClose";
        if (auto* found = dialog.FindControlAs<ui::Button>(button)) {
            found->Click();
        }
    });
}

void Serve(ui::WindowHandle frame, const std::string& request,
           const ui::LocalRequestServer::Reply& reply) {
    // Looked up for each request, so a window that is gone, or is of another type, gets an error
    // answer.
    auto* window = dynamic_cast<CMainFrame*>(ui::WindowFromHandle(frame));
    if (window == nullptr) {
        reply("error\nno main window");
        return;
    }
    // Only the first newline splits the request: "eval\na\nb" gives command "eval" and argument
    // "a\nb". Without a newline, the whole request is the command and the argument is empty.
    const auto newline = request.find('\n');
    const std::string command = request.substr(0, newline);
    const std::string argument = newline == std::string::npos ? "" : request.substr(newline + 1);
    if (command == "state") {
        Json::Value state;
        state["page"] = window->current_page();
        state["answers"] = window->gateway_answers();
        state["returns"] = window->gateway_returns();
        ui::CWebview2UI* browser = window->browser();
        state["browser"] = browser != nullptr && browser->GetWebView2() != nullptr;
        state["home"] = window->home();
        webview2::CoTaskString url;
        if (browser != nullptr && browser->GetWebView2() != nullptr) {
            browser->GetWebView2()->get_Source(url.Put());
        }
        state["url"] = url.Utf8();
        state["runtime"] = ui::CWebview2UI::GetBrowserExecutableFolder();
        Json::StreamWriterBuilder writer;
        // Empty indentation writes the JSON on a single line after the "ok" line.
        writer["indentation"] = "";
        writer["emitUTF8"] = true;
        reply("ok\n" + Json::writeString(writer, state));
    } else if (command == "eval") {
        ui::CWebview2UI* browser = window->browser();
        if (browser == nullptr || browser->GetWebView2() == nullptr) {
            reply("error\nno browser");
            return;
        }
        browser->ExecuteScript(
            argument, [reply](webview2::HRESULT result, const std::string& json) {
                reply(webview2::Succeeded(result) ? "ok\n" + json : "error\nscript failed");
            });
    } else if (command == "menu") {
        ui::MenuCommand item;
        item.name = argument;
        // Posted rather than sent, so "ok" is answered before the menu command runs.
        ui::PostMessage(frame, ui::Message{ui::WM_MENUCLICK, 0, 0, item});
        reply("ok\n");
    } else if (command == "click") {
        auto* button = window->FindControlAs<ui::Button>(argument);
        if (button == nullptr) {
            reply("error\nno such button");
            return;
        }
        button->Click();
        reply("ok\n");
    } else if (command == "answer") {
        // atoi gives 0 for text that is not a number, which answers dialogs with the close button.
        AnswerDialogs(std::atoi(argument.c_str()));
        reply("ok\n");
    } else {
        reply("error\nunknown command");
    }
}

}  // namespace

std::unique_ptr<ui::LocalRequestServer> StartChatTestHook(ui::WindowHandle frame) {
    const char* path = std::getenv(kChatHookVariable);
    if (path == nullptr || *path == '\0') {
        return nullptr;
    }
    return ui::LocalRequestServer::Listen(
        path, [frame](const std::string& request, const ui::LocalRequestServer::Reply& reply) {
            Serve(frame, request, reply);
        });
}

}  // namespace lumbra::chat
