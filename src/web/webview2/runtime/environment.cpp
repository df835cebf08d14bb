#include "web/webview2/runtime/environment.h"

#include <webkit2/webkit2.h>

#include <optional>

#include "platform/gobject_ptr.h"
#include "ui/ui_thread.h"
#include "web/webview2/api/com_support.h"
#include "web/webview2/runtime/runtime_loader.h"

namespace lumbra::ui::webview2 {
namespace {

namespace wv2 = lumbra::webview2;

// The completion of a probe: the environment it is given is not kept.
class DropEnvironment final
    : public wv2::ComObject<DropEnvironment,
                            wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> {
  public:
    wv2::HRESULT Invoke(wv2::HRESULT, wv2::ICoreWebView2Environment*) override { return wv2::S_OK; }
};

// An ephemeral context writes nothing to disk; it is dropped at once.
bool CanCreateWebContext() {
    const platform::GObjectPtr<WebKitWebContext> context(webkit_web_context_new_ephemeral());
    return context != nullptr;
}

}  // namespace

std::int32_t CreateEnvironment(const std::string& browser_folder) {
    if (browser_folder.empty()) {
        if (wv2::InstalledRuntimeSwitchedOff()) {
            return wv2::E_RUNTIME_NOT_FOUND;
        }
        return Invoke([] { return CanCreateWebContext(); }) ? kEnvironmentCreated
                                                            : kEnvironmentFailed;
    }
    // Empty when the UI thread has closed before it made the request.
    const std::optional<std::int32_t> result =
        Invoke([&browser_folder]() -> std::optional<std::int32_t> {
            wv2::HRESULT failure = wv2::E_FAIL;
            const auto entry = wv2::LoadEngineLibrary(browser_folder, &failure);
            if (entry == nullptr) {
                return failure;
            }
            const auto completion = wv2::MakeCom<DropEnvironment>();
            return entry(nullptr, completion.get());
        });
    return result.value_or(kEnvironmentFailed);
}

}  // namespace lumbra::ui::webview2
