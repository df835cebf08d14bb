/*
 * Decides whether a browser runtime and the gateway package are present, installing a bundle
 * through the installer dialog when they are not. Each check probes by trying to create a browser
 * environment. It tries the private runtime folder when its engine library file exists, and
 * otherwise the installed runtime. Any successful probe sets a shared flag that never goes back to
 * false. After an installation the private folder is probed again.
 */
#include "provision/environment_check.h"

#include <atomic>

#include "app/app_context.h"
#include "platform/file_system.h"
#include "provision/bundle_urls.h"
#include "provision/installer_dialog.h"
#include "web/webview2/runtime/environment.h"

namespace lumbra::provision {
namespace {

// Written by the UI thread and the select-model worker; it only ever goes
// from false to true.
std::atomic<bool> g_browser_runtime_ready{false};

// Only a clean success counts; a refusal (0) or a throw (-1) leaves the flag as it was.
void MarkReadyOn(int probe) {
    if (probe == 1) {
        g_browser_runtime_ready = true;
    }
}

// The private folder when its engine library is there (a plain existence
// test), else the installed runtime.
std::optional<std::string> FirstProbeFolder(const app::AppContext& context) {
    const std::string folder = PrivateRuntimeFolder(context);
    if (platform::PathExists(folder + ui::webview2::kEngineLibraryName)) {
        return folder;
    }
    return std::nullopt;
}

}  // namespace

std::string PrivateRuntimeFolder(const app::AppContext& context) {
    return context.DataPath("Edge") + "/";
}

std::string PluginFolder(const app::AppContext& context) {
    return context.DataPath("plugin");
}

std::string GatewayEntryFile(const app::AppContext& context) {
    return context.DataPath("plugin/node_modules/kestrune/kestrune.mjs");
}

int ProbeWebView2(const std::optional<std::string>& folder) {
    try {
        // An empty folder asks for the installed runtime; any exception is turned into -1 so
        // callers never see it.
        const std::int32_t result = ui::webview2::CreateEnvironment(folder.value_or(""));
        return result == ui::webview2::kEnvironmentCreated ? 1 : 0;
    } catch (...) {
        return -1;
    }
}

bool BrowserRuntimeReady() {
    return g_browser_runtime_ready;
}

void ResetBrowserRuntimeReadyForTesting() {
    g_browser_runtime_ready = false;
}

std::string_view ChooseRuntimeBundle(bool browser_runtime_ready, bool vista) {
    return browser_runtime_ready || !vista ? kPluginBundle : kPluginWithEdgeBundle;
}

bool CheckBrowserRuntime(ui::WindowHandle parent, const ObjectStoreAccess& access) {
    const app::AppContext& context = app::App();
    if (ProbeWebView2(FirstProbeFolder(context)) == 1) {
        g_browser_runtime_ready = true;
        return true;
    }
    // A runtime that was usable earlier in the run still counts, even though this probe failed.
    if (g_browser_runtime_ready) {
        return true;
    }
    if (!context.vista) {
        return false;
    }
    ShowInstaller(parent, BundleUrl(kEdgeBundle), access);
    MarkReadyOn(ProbeWebView2(PrivateRuntimeFolder(context)));
    return g_browser_runtime_ready;
}

bool CheckRuntimeBundle(ui::WindowHandle parent, const ObjectStoreAccess& access) {
    const app::AppContext& context = app::App();
    MarkReadyOn(ProbeWebView2(FirstProbeFolder(context)));
    const std::string entry = GatewayEntryFile(context);
    if (!context.FileExists(entry, false)) {
        // Example: with no runtime found yet on Vista or later, this gives the bundle with the
        // private runtime, which is why only that case is probed again below.
        const std::string_view bundle = ChooseRuntimeBundle(g_browser_runtime_ready, context.vista);
        ShowInstaller(parent, BundleUrl(bundle), access);
        if (bundle == kPluginWithEdgeBundle) {
            MarkReadyOn(ProbeWebView2(PrivateRuntimeFolder(context)));
        }
    }
    return context.FileExists(entry, false) && g_browser_runtime_ready;
}

}  // namespace lumbra::provision
