#include "deployer/page_test_hook.h"

#include <cstdlib>

#include "deployer/web_view_host.h"
#include "ui/window.h"
#include "ui/window_registry.h"
#include "ui/wke_webkit.h"

namespace lumbra::deployer {

std::unique_ptr<ui::LocalRequestServer> StartPageTestHook(ui::WindowHandle frame) {
    const char* path = std::getenv(kPageHookVariable);
    if (path == nullptr || *path == '\0') {
        return nullptr;
    }
    return ui::LocalRequestServer::Listen(
        path, [frame](const std::string& script, ui::LocalRequestServer::Reply reply) {
            ui::Window* window = ui::WindowFromHandle(frame);
            auto* view = window != nullptr ? window->FindControlAs<ui::CWkeWebkitUI>(kPageViewName)
                                           : nullptr;
            if (view == nullptr) {
                reply("error\nno page view");
                return;
            }
            view->RunScript(script, [reply](bool ok, const std::string& text) {
                reply((ok ? "ok\n" : "error\n") + text);
            });
        });
}

}  // namespace lumbra::deployer
