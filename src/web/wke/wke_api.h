#pragma once
// The C interface of the page engine `node.so`: the entry points the programs
// resolve by name at run time, and the types they pass. The engine is our
// own library over WebKitGTK 4.1; nothing of GTK or WebKit shows here, so the
// programs link neither and a missing engine is a run-time condition.
//
// Threads: every entry point is for the UI thread only. Texts are UTF-8
// unless a name ends in W (wide text, wchar_t).
//
// Strings handed to callbacks (wkeString) and texts returned by jsToString
// and wkeGetString live until the callback or native function returns.

// The header is a C interface, read by C compilers as well: C's headers and
// typedefs stay.
// NOLINTBEGIN(modernize-deprecated-headers, modernize-use-using)
// NOLINTBEGIN(readability-avoid-const-params-in-decls)
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef char utf8;
typedef struct wkeWebViewData* wkeWebView;
typedef struct wkeStringData* wkeString;
typedef struct jsExecStateData* jsExecState;
// A script value inside one native call: a number, a text made with
// jsString, an argument, or undefined. Numbers and undefined are valid
// everywhere; texts and arguments only during their call.
typedef int64_t jsValue;

typedef enum {
    WKE_PROXY_NONE = 0,
    WKE_PROXY_HTTP = 1,
    WKE_PROXY_SOCKS4 = 2,
    WKE_PROXY_SOCKS4A = 3,
    WKE_PROXY_SOCKS5 = 4,
    WKE_PROXY_SOCKS5HOSTNAME = 5,
} wkeProxyType;

typedef struct {
    int type;  // wkeProxyType
    char hostname[100];
    unsigned short port;
    char username[50];
    char password[50];
} wkeProxy;

// Bits of wkeSettings.mask: which members are meant.
enum { WKE_SETTING_PROXY = 1 };

typedef struct {
    wkeProxy proxy;
    unsigned int mask;
} wkeSettings;

typedef enum {
    WKE_NAVIGATION_TYPE_LINKCLICK = 0,
    WKE_NAVIGATION_TYPE_FORMSUBMITTE = 1,
    WKE_NAVIGATION_TYPE_BACKFORWARD = 2,
    WKE_NAVIGATION_TYPE_RELOAD = 3,
    WKE_NAVIGATION_TYPE_FORMRESUBMITT = 4,
    WKE_NAVIGATION_TYPE_OTHER = 5,
} wkeNavigationType;

typedef enum {
    WKE_LOADING_SUCCEEDED = 0,
    WKE_LOADING_FAILED = 1,
    WKE_LOADING_CANCELED = 2,
} wkeLoadingResult;

// What a page asked of the window it wants to open (window.open features).
typedef struct {
    int x;
    int y;
    int width;
    int height;
    bool menuBarVisible;
    bool statusBarVisible;
    bool toolBarVisible;
    bool locationBarVisible;
    bool scrollbarsVisible;
    bool resizable;
    bool fullscreen;
} wkeWindowFeatures;

typedef void (*wkeTitleChangedCallback)(wkeWebView webView, void* param, const wkeString title);
typedef void (*wkeURLChangedCallback)(wkeWebView webView, void* param, const wkeString url);
// The page's alert(); the page waits until the callback returns.
typedef void (*wkeAlertBoxCallback)(wkeWebView webView, void* param, const wkeString msg);
// A main-frame navigation is about to start; false refuses it.
typedef bool (*wkeNavigationCallback)(wkeWebView webView, void* param,
                                      wkeNavigationType navigationType, wkeString url);
// The page wants a new window (a "_blank" link, window.open). Returning a view
// loads the address there; returning null opens nothing.
typedef wkeWebView (*wkeCreateViewCallback)(wkeWebView webView, void* param,
                                            wkeNavigationType navigationType, const wkeString url,
                                            const wkeWindowFeatures* windowFeatures);
// The main frame's document has been parsed (DOMContentLoaded).
typedef void (*wkeDocumentReadyCallback)(wkeWebView webView, void* param);
// A main-frame load ended. failedReason is empty on success.
typedef void (*wkeLoadingFinishCallback)(wkeWebView webView, void* param, const wkeString url,
                                         wkeLoadingResult result, const wkeString failedReason);
// A response the view cannot show. True: the callback took it; false: dropped.
typedef bool (*wkeDownloadCallback)(wkeWebView webView, void* param, const char* url);
// The result of wkeEvalScript: ok is false when the script threw; text is
// the returned string, any other value as JSON, or the error message.
typedef void (*wkeScriptResultCallback)(wkeWebView webView, void* param, bool ok, const utf8* text);
// A native function bound with jsBindFunction; runs on the UI thread while
// the calling page waits for its result.
typedef jsValue (*jsNativeFunction)(jsExecState es);

// ---- Engine.
// Starts the engine; settings may be null. Further calls change nothing.
void wkeInitializeEx(const wkeSettings* settings);
// Applies the members the mask names to every view, present and future.
// Proxy type WKE_PROXY_NONE makes every connection direct.
void wkeConfigure(const wkeSettings* settings);
bool wkeIsInitialize(void);

// ---- Views.
wkeWebView wkeCreateWebView(void);
void wkeDestroyWebView(wkeWebView webView);
// The toolkit widget of the view (a GtkWidget*), for the host to place.
void* wkeGetHostWidget(wkeWebView webView);
void wkeLoadURL(wkeWebView webView, const utf8* url);
void wkeReload(wkeWebView webView);
void wkeStopLoading(wkeWebView webView);
const utf8* wkeGetURL(wkeWebView webView);
const utf8* wkeGetTitle(wkeWebView webView);
void wkeSetZoomFactor(wkeWebView webView, float factor);
float wkeGetZoomFactor(wkeWebView webView);
// Runs the script in the main frame without waiting; returns undefined.
jsValue wkeRunJS(wkeWebView webView, const utf8* script);
// Runs `functionBody` as the body of an async function in the main frame
// (so `return` and `await` work) and reports its settled value.
void wkeEvalScript(wkeWebView webView, const utf8* functionBody, wkeScriptResultCallback callback,
                   void* param);
void wkeSetUserKeyValue(wkeWebView webView, const char* key, void* value);
void* wkeGetUserKeyValue(wkeWebView webView, const char* key);

// ---- Callbacks of a view (one of each kind; null removes it).
void wkeOnTitleChanged(wkeWebView webView, wkeTitleChangedCallback callback, void* param);
void wkeOnURLChanged(wkeWebView webView, wkeURLChangedCallback callback, void* param);
void wkeOnAlertBox(wkeWebView webView, wkeAlertBoxCallback callback, void* param);
void wkeOnNavigation(wkeWebView webView, wkeNavigationCallback callback, void* param);
void wkeOnCreateView(wkeWebView webView, wkeCreateViewCallback callback, void* param);
void wkeOnDocumentReady(wkeWebView webView, wkeDocumentReadyCallback callback, void* param);
void wkeOnLoadingFinish(wkeWebView webView, wkeLoadingFinishCallback callback, void* param);
void wkeOnDownload(wkeWebView webView, wkeDownloadCallback callback, void* param);

// ---- Strings of callbacks.
const utf8* wkeGetString(const wkeString string);
const wchar_t* wkeGetStringW(const wkeString string);

// ---- Native functions for page script.
// Makes `name` a global function of every page of every view, present and
// future. Page script calls it synchronously: the call returns the native
// function's result (a number, a text or undefined). A second binding of a
// name replaces the first.
void jsBindFunction(const char* name, jsNativeFunction fn, unsigned int argCount);
int jsArgCount(jsExecState es);
// The argument at argIdx; undefined beyond the arguments given.
jsValue jsArg(jsExecState es, int argIdx);
// Script conversion to a 32-bit integer (texts are read as numbers; what is
// not a number gives 0).
int jsToInt(jsExecState es, jsValue v);
// The value as text; undefined and null give empty text.
const utf8* jsToString(jsExecState es, jsValue v);
jsValue jsInt(int n);
jsValue jsString(jsExecState es, const utf8* str);
jsValue jsUndefined(void);
// The view whose page made the call.
wkeWebView jsGetWebView(jsExecState es);

#ifdef __cplusplus
}  // extern "C"
#endif

// Every entry point, in the order of the interface. The programs resolve
// them in this order.
#define WKE_ENTRY_POINTS(X) \
    X(wkeInitializeEx)      \
    X(wkeConfigure)         \
    X(wkeIsInitialize)      \
    X(wkeCreateWebView)     \
    X(wkeDestroyWebView)    \
    X(wkeGetHostWidget)     \
    X(wkeLoadURL)           \
    X(wkeReload)            \
    X(wkeStopLoading)       \
    X(wkeGetURL)            \
    X(wkeGetTitle)          \
    X(wkeSetZoomFactor)     \
    X(wkeGetZoomFactor)     \
    X(wkeRunJS)             \
    X(wkeEvalScript)        \
    X(wkeSetUserKeyValue)   \
    X(wkeGetUserKeyValue)   \
    X(wkeOnTitleChanged)    \
    X(wkeOnURLChanged)      \
    X(wkeOnAlertBox)        \
    X(wkeOnNavigation)      \
    X(wkeOnCreateView)      \
    X(wkeOnDocumentReady)   \
    X(wkeOnLoadingFinish)   \
    X(wkeOnDownload)        \
    X(wkeGetString)         \
    X(wkeGetStringW)        \
    X(jsBindFunction)       \
    X(jsArgCount)           \
    X(jsArg)                \
    X(jsToInt)              \
    X(jsToString)           \
    X(jsInt)                \
    X(jsString)             \
    X(jsUndefined)          \
    X(jsGetWebView)
// NOLINTEND(readability-avoid-const-params-in-decls)
// NOLINTEND(modernize-deprecated-headers, modernize-use-using)
