// The plug-in wovenweb2.so: the browser runtime's loader as the chat window
// sees it. Without a browser folder it serves the installed runtime, the
// system's WebKitGTK, with the engine built into the plug-in; with one, it
// hands the request to the engine library of that folder.

#include "web/webview2/engine/engine.h"
#include "web/webview2/runtime/runtime_loader.h"

using namespace lumbra::webview2;

extern "C" __attribute__((visibility("default"))) HRESULT CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR browser_executable_folder, LPCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (handler == nullptr) {
        return E_POINTER;
    }
    try {
        const std::string folder = ToUtf8(browser_executable_folder);
        if (folder.empty()) {
            if (InstalledRuntimeSwitchedOff()) {
                return E_RUNTIME_NOT_FOUND;
            }
            return engine::CreateEnvironment(ToUtf8(user_data_folder), handler);
        }
        HRESULT failure = E_FAIL;
        const auto entry = LoadEngineLibrary(folder, &failure);
        if (entry == nullptr) {
            return failure;
        }
        return entry(user_data_folder, handler);
    } catch (...) {
        return E_UNEXPECTED;  // nothing is thrown across the plug-in's boundary
    }
}
