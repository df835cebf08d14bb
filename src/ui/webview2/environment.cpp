/*
 * Decides whether a browser runtime is usable without keeping anything of it. For the installed
 * runtime it creates and drops an ephemeral web context on the UI thread; for a folder it loads
 * and unloads the engine library. The outcome is reduced to one of two result codes.
 */
#include "ui/webview2/environment.h"

#include <dlfcn.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/gobject_ptr.h"
#include "ui/ui_thread.h"

namespace lumbra::ui::webview2 {
namespace {

bool InstalledRuntimeSwitchedOff() {
    const char* value = std::getenv(kNoInstalledRuntimeSwitch);
    // Unset, empty and "0" leave the installed runtime usable; any other value, such as "1" or
    // "no", switches it off.
    return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
}

// An ephemeral context writes nothing to disk; it is dropped at once.
bool CanCreateWebContext() {
    // Invoke runs this at once on the UI thread or blocks until the UI thread ran it; when the UI
    // thread closes first, the default result is false.
    return Invoke([] {
        const platform::GObjectPtr<WebKitWebContext> context(webkit_web_context_new_ephemeral());
        return context != nullptr;
    });
}

struct LibraryClose {
    void operator()(void* library) const { ::dlclose(library); }
};

bool EngineLibraryLoads(std::string folder) {
    // The slash is added only when it is missing, so "/opt/Edge" and "/opt/Edge/" both give
    // "/opt/Edge/msedge.dll".
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    const std::string path = folder + kEngineLibraryName;
    // RTLD_NOW resolves every symbol while loading, so a library with unresolvable dependencies
    // fails here; the unique_ptr unloads it again at once.
    const std::unique_ptr<void, LibraryClose> library(
        ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    return library != nullptr;
}

}  // namespace

std::int32_t CreateEnvironment(const std::string& browser_folder) {
    bool created = false;
    if (browser_folder.empty()) {
        // The switch is tested first, so with it set the UI thread is not asked at all.
        created = !InstalledRuntimeSwitchedOff() && CanCreateWebContext();
    } else {
        created = EngineLibraryLoads(browser_folder);
    }
    return created ? kEnvironmentCreated : kEnvironmentFailed;
}

}  // namespace lumbra::ui::webview2
