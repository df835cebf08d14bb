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
#include "platform/environment.h"
#include "provision/catalog_trust.h"
#include "web/webview2/control/webview2_control.h"

namespace {

using namespace lumbra;

// Steps 17 to 19 up to the window: the plug-in, the runtime probe, the
// window. A plug-in that does not load leaves no runtime to probe.
bool OpenChatWindow() {
    const app::AppContext& context = app::App();
    ui::LoadWebView2Plugin(context.ProgramPath(webview2::kPluginLibraryName));
    if (!chat::ChooseAndProbeRuntime(context)) {
        app::ShowMessageByKey("VXEnvFailed", 0, app::MB_ICONERROR);
        return false;
    }
    return chat::CreateMainFrame();
}

}  // namespace

int main(int, char** argv) {
    app::ProgramStartup program;
    program.kind = app::ProgramKind::Parlette;
    program.main_window_class = chat::kChatWindowClass;
    // A second start brings the window to the front, restored when
    // minimised, and ends.
    program.activation = {ui::InstanceCommand::Restore};
    program.catalog_check = provision::IsTrustedCatalog;
    program.load_settings = [] { chat::ChatConfig().Load(app::App()); };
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
    program.create_main_window = [](bool) { return OpenChatWindow(); };
    // Parlette interprets no switch; the "/Restart" it passes itself is only
    // a marker, so the command line is not handed on.
    return app::RunProgram(program, 1, argv);
}
