#pragma once
// Finding a browser runtime's engine: the engine library msedge.dll of a
// private runtime folder, loaded once per folder and kept for the rest of
// the process (objects it made may live until the end), and the test switch
// that hides the installed runtime.

#include <string>

#include "web/webview2/api/webview2_api.h"

namespace lumbra::webview2 {

// The engine entry of `<folder>/msedge.dll`, or null with the reason in
// `failure`: E_RUNTIME_NOT_FOUND when the file is not there, E_FAIL when it
// does not load or is no engine.
CreateWebViewEngineEnvironmentFunction LoadEngineLibrary(const std::string& folder,
                                                         HRESULT* failure);

// The test switch kNoInstalledRuntimeSwitch is on.
bool InstalledRuntimeSwitchedOff();

}  // namespace lumbra::webview2
