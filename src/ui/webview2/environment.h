#pragma once
// The browser runtime's loader: creates a browser environment for a browser
// folder and reports whether that worked, as the runtime's loader does with
// its result code. Nothing of the environment is kept.
//
// Two runtimes exist. The installed one is the system's WebKitGTK: it is
// usable when a web context can be created. A private one lives in a folder
// of its own (the data folder's "Edge/"), whose engine library "msedge.dll"
// must load; the Windows file name is kept so that the bundle's layout stays
// the same on every system.

#include <cstdint>
#include <string>

namespace lumbra::ui::webview2 {

inline constexpr std::int32_t kEnvironmentCreated = 0;
inline constexpr std::int32_t kEnvironmentFailed = static_cast<std::int32_t>(0x80004005u);

inline constexpr char kEngineLibraryName[] = "msedge.dll";

// Test switch: when this environment variable is set to anything but "" or
// "0", the installed runtime counts as unusable, so tests can take the paths
// of a machine that has none.
inline constexpr char kNoInstalledRuntimeSwitch[] = "LUMBRA_TEST_NO_INSTALLED_WEBVIEW";

// An empty folder means the installed runtime. The web context is made on
// the user-interface thread, which the caller may be waiting for; the engine
// library is loaded and unloaded on the calling thread.
std::int32_t CreateEnvironment(const std::string& browser_folder);

}  // namespace lumbra::ui::webview2
