// Parlette: the chat window. Shows the gateway's own web chat in a browser
// of the runtime plug-in and keeps the gateway running while it is open.

#include <curl/curl.h>

#include <memory>

#include "app/app_context.h"
#include "app/message_dialog.h"
#include "app/startup.h"
#include "chat/assistant_stop.h"
#include "chat/chat_settings.h"
#include "chat/edge_browser.h"
#include "chat/gateway_watcher.h"
#include "chat/main_frame.h"
#include "gateway/spending_caps.h"
#include "platform/environment.h"
#include "provision/catalog_trust.h"
#include "ui/window_registry.h"
#include "web/webview2/control/webview2_control.h"

namespace {

using namespace lumbra;

// Steps 17 to 19 up to the window: the plug-in, the runtime probe, the
// window. A plug-in that does not load leaves no runtime to probe.
// Started in the background (at log-on), the window is made but stays
// hidden: the watcher keeps the gateway running, and a second start shows
// the window.
bool OpenChatWindow(bool background) {
    const app::AppContext& context = app::App();
    ui::LoadWebView2Plugin(context.ProgramPath(webview2::kPluginLibraryName));
    if (!chat::ChooseAndProbeRuntime(context)) {
        app::ShowMessageByKey("VXEnvFailed", 0, app::MB_ICONERROR);
        return false;
    }
    if (!chat::CreateMainFrame()) {
        return false;
    }
    if (background) {
        ui::ShowWindow(ui::FindWindow(chat::kChatWindowClass), ui::ShowCommand::Hide);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    app::ProgramStartup program;
    program.kind = app::ProgramKind::Parlette;
    program.main_window_class = chat::kChatWindowClass;
    // A second start brings the window to the front, restored when
    // minimised, and ends.
    program.activation = {ui::InstanceCommand::Restore};
    program.catalog_check = provision::IsTrustedCatalog;
    program.load_settings = [] {
        chat::ChatConfig().Load(app::App());
        config::EnforcePolicySpendingCaps(app::App().data_folder);
    };
    // The watcher starts where the design's start-up fetch would: before the
    // skin and system checks, so the gateway starts even when they fail.
    std::unique_ptr<chat::GatewayWatcher> watcher;
    program.start_configuration_fetch = [&watcher] {
        watcher = std::make_unique<chat::GatewayWatcher>(chat::ChatWatcherActions(
            app::App(), chat::ChatConfig(), platform::CurrentEnvironment()));
        watcher->Start();
    };
    program.stop_workers = [&watcher] {
        const bool stopped = watcher == nullptr || watcher->Stop();
        // "Stop the assistant" ends the gateway once nobody starts it again.
        if (stopped && chat::AssistantStopRequested()) {
            chat::StopRecordedGateway(app::App().data_folder);
        }
        return stopped;
    };
    program.before_window = [] { curl_global_init(CURL_GLOBAL_ALL); };
    program.after_loop = [] { curl_global_cleanup(); };
    program.create_main_window = [](bool background) { return OpenChatWindow(background); };
    // Parlette reads only "/background" (app/command_line.h); the "/Restart"
    // it passes itself is only a marker.
    return app::RunProgram(program, argc, argv);
}
