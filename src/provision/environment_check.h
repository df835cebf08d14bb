#pragma once
// Whether the gateway's runtime bundle and a browser runtime are on this
// machine and usable, and which bundle to install through the installer
// dialog when they are not.
//
// The browser-runtime-ready flag is process-wide: it becomes true with the
// first successful probe and stays true for the rest of the run, so that a
// runtime removed while the program runs does not make later checks fail.

#include <optional>
#include <string>
#include <string_view>

#include "provision/object_store_access.h"
#include "ui/messages.h"

namespace lumbra::app {
struct AppContext;
}

namespace lumbra::provision {

inline constexpr char kPluginBundle[] = "plugin.7z";
inline constexpr char kPluginWithEdgeBundle[] = "plugin2.7z";

// "<data folder>/Edge/", with the trailing slash.
std::string PrivateRuntimeFolder(const app::AppContext& context);
// "<data folder>/plugin".
std::string PluginFolder(const app::AppContext& context);
// "<data folder>/plugin/node_modules/kestrune/kestrune.mjs": its presence
// marks the runtime bundle as installed.
std::string GatewayEntryFile(const app::AppContext& context);

// 1 when a browser environment can be created for the folder (nothing: the
// installed runtime), 0 when it cannot, -1 when the attempt threw.
int ProbeWebView2(const std::optional<std::string>& folder);

bool BrowserRuntimeReady();
// Tests only: a fresh run's flag.
void ResetBrowserRuntimeReadyForTesting();

// The bundle that brings a missing gateway package: the package alone when a
// browser runtime is usable or the system is too old for the private one,
// else the package together with the private runtime.
std::string_view ChooseRuntimeBundle(bool browser_runtime_ready, bool vista);

// A browser runtime is usable, after an installation of the private one when
// none was (never offered on a system older than Vista). `parent` owns the
// installer dialog.
bool CheckBrowserRuntime(ui::WindowHandle parent, const ObjectStoreAccess& access);

// The gateway package is installed and a browser runtime is usable, after
// installing the bundle of ChooseRuntimeBundle when the package was missing.
bool CheckRuntimeBundle(ui::WindowHandle parent, const ObjectStoreAccess& access);

}  // namespace lumbra::provision
