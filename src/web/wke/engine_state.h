#pragma once
// Inside the page engine: the process-wide engine (one web context, the
// native functions bound for page script) and the records behind the C
// handles of wke_api.h.

#include <json/value.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "web/wke/wke_api.h"

// The entry points keep the C linkage of their declarations; the library's
// version script exports them and nothing else.
#define WKE_EXPORT extern "C"

struct wkeStringData {
    std::string text;
    std::wstring wide;  // filled by the first wkeGetStringW
    bool has_wide = false;
};

struct wkeWebViewData {
    std::uint64_t id = 0;  // never reused, so late answers can find out the view is gone
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* scripts = nullptr;
    std::map<std::string, void*> user_values;
    std::string url;    // kept for wkeGetURL
    std::string title;  // kept for wkeGetTitle

    // Native functions are for the page the host itself loaded (wkeLoadURL),
    // a local file, in the top frame: its address as WebKit writes it,
    // without query and fragment; the key of the document of it that has the
    // natives (empty: none has); whether the scripts a new document gets
    // now carry the natives.
    std::string own_page;
    std::string bridge_key;
    bool natives_scripted = false;

    // The load in progress: what load-failed said about it.
    wkeLoadingResult load_result = WKE_LOADING_SUCCEEDED;
    std::string failed_url;
    std::string failed_reason;

    struct {
        wkeTitleChangedCallback title = nullptr;
        void* title_param = nullptr;
        wkeURLChangedCallback url = nullptr;
        void* url_param = nullptr;
        wkeAlertBoxCallback alert = nullptr;
        void* alert_param = nullptr;
        wkeNavigationCallback navigation = nullptr;
        void* navigation_param = nullptr;
        wkeCreateViewCallback create_view = nullptr;
        void* create_view_param = nullptr;
        wkeDocumentReadyCallback document_ready = nullptr;
        void* document_ready_param = nullptr;
        wkeLoadingFinishCallback loading_finish = nullptr;
        void* loading_finish_param = nullptr;
        wkeDownloadCallback download = nullptr;
        void* download_param = nullptr;
    } callbacks;
};

struct jsExecStateData {
    wkeWebView view = nullptr;
    Json::Value arguments{Json::arrayValue};
    std::deque<std::string> texts;  // made by jsString and jsToString; stable addresses
};

namespace lumbra::wke {

// The custom scheme page script reaches native functions through.
inline constexpr char kNativeScheme[] = "wke-native";
// The script message that reports DOMContentLoaded.
inline constexpr char kDocumentReadyMessage[] = "wkeDocumentReady";

struct BoundFunction {
    jsNativeFunction function = nullptr;
    unsigned arg_count = 0;
};

struct Engine {
    WebKitWebContext* context = nullptr;
    std::map<std::string, BoundFunction> functions;
    std::map<std::uint64_t, wkeWebViewData*> views;
    std::uint64_t next_view_id = 1;
    // The proxy settings last applied, so that repeating them costs nothing.
    bool proxy_applied = false;
    WebKitNetworkProxyMode proxy_mode = WEBKIT_NETWORK_PROXY_MODE_DEFAULT;
    std::string proxy_uri;
    // Settings given before the engine started, applied when it does.
    bool has_pending_settings = false;
    wkeSettings pending_settings{};
};

// The engine of this process (it lives until the process ends).
Engine& TheEngine();
bool EngineStarted();

// The view whose WebKit view this is, or null.
wkeWebViewData* FindView(WebKitWebView* view);
wkeWebViewData* FindView(std::uint64_t id);

// The scripts a new document gets at its start: the document-ready report,
// and with `natives` the dispatcher behind the bound functions (with the
// view's bridge key) and one definition per bound function.
void InstallPageScripts(wkeWebViewData& view, bool natives);
// Defines the bound functions in the page a view shows now as well, when
// that page is the view's own.
void DefineFunctionsNow(wkeWebViewData& view);

// The address of a document: the text before any query or fragment.
std::string DocumentAddress(const char* uri);
// Whether `uri` is a document of the view's own page (a local file).
bool IsOwnPage(const wkeWebViewData& view, const char* uri);
// A main-frame document is about to start with this response: it gets the
// natives, under a new key, when it is the view's own page; otherwise no
// document has them any more.
void ArmNativesFor(wkeWebViewData& view, const char* uri);

// Serves one call of page script to a native function.
void ServeNativeCall(WebKitURISchemeRequest* request);

// A text as a JSON string literal, safe to place into script.
std::string JsonQuote(const std::string& text);

}  // namespace lumbra::wke
