#include "chat/runtime_command.h"

#include "app/app_context.h"
#include "app/message_dialog.h"
#include "app/restart_flag.h"
#include "chat/browser_handoff.h"
#include "chat/chat_settings.h"
#include "gateway/gateway_identity.h"
#include "gateway/gateway_session.h"
#include "provision/bundle_urls.h"
#include "provision/environment_check.h"
#include "provision/installer_dialog.h"
#include "ui/window_registry.h"
#include "web/webview2/api/webview2_api.h"

namespace lumbra::chat {

void RunRuntimeCommand(ui::WindowHandle main_window) {
    const app::AppContext& context = app::App();
    const std::string folder = provision::PrivateRuntimeFolder(context);
    if (context.FileExists(folder + webview2::kEngineLibraryName, false)) {
        const std::string home = HomePage();
        // The token goes only to the user's own gateway: another user's
        // listener gets nothing, and the user is told.
        if (config::ReportPortTaken(home, main_window)) {
            return;
        }
        // The browser gets a one-time code, never the token; without a
        // gateway to hand one out it gets the chat's address and its page.
        OpenInBrowserThroughPage(
            main_window, context,
            config::OneTimeChatAddress(home, ChatConfig().token()).value_or(home));
        ui::PostMessage(main_window, ui::WM_CLOSE);
        return;
    }
    if (app::ShowMessageByKey("CheckEdge", main_window, app::MB_YESNO) != app::IDYES) {
        return;
    }
    // The chat window fetches the bundle over plain HTTP from the download
    // server, under the address its name has there.
    provision::ShowInstaller(main_window, provision::BundleUrl(provision::kEdgeBundle), {});
    if (provision::ProbeWebView2(folder) == 1) {
        app::RequestRestart();
        ui::PostMessage(main_window, ui::WM_CLOSE);
    }
}

}  // namespace lumbra::chat
