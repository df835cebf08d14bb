// The entry point of the engine library msedge.dll, the engine of a private
// browser runtime: the plug-in loads it from the runtime's folder and asks it
// for environments.

#include "web/webview2/engine/engine.h"

using namespace lumbra::webview2;

extern "C" __attribute__((visibility("default"))) HRESULT CreateWebViewEngineEnvironment(
    LPCWSTR user_data_folder, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    try {
        return engine::CreateEnvironment(ToUtf8(user_data_folder), handler);
    } catch (...) {
        return E_UNEXPECTED;  // nothing is thrown across the library's boundary
    }
}
