#pragma once
// The runtime probe of the environment checks: can a browser environment be
// created for a browser folder? This is what the runtime's loader answers
// with its result code, without waiting for the environment itself, which
// is dropped when it arrives.
//
// Two runtimes exist. The installed one is the system's WebKitGTK: it is
// usable when a web context can be created. A private one lives in a folder
// of its own (the data folder's "Edge/"), whose engine library "msedge.dll"
// must load and accept the request for an environment; the Windows file name
// is kept so that the bundle's layout stays the same on every system.

#include <cstdint>
#include <string>

#include "web/webview2/api/webview2_api.h"

namespace lumbra::ui::webview2 {

inline constexpr std::int32_t kEnvironmentCreated = 0;
inline constexpr std::int32_t kEnvironmentFailed = static_cast<std::int32_t>(0x80004005u);

using lumbra::webview2::kEngineLibraryName;
using lumbra::webview2::kNoInstalledRuntimeSwitch;

// An empty folder means the installed runtime. The result code of the
// request: 0 (kEnvironmentCreated) or a failure code. The request is made on
// the user-interface thread, which the caller may be waiting for.
std::int32_t CreateEnvironment(const std::string& browser_folder);

}  // namespace lumbra::ui::webview2
