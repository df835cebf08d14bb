#pragma once
// Inside the browser engine: the objects behind the interfaces of
// webview2_api.h, over WebKitGTK. The same engine is built into the plug-in
// (the installed runtime: the system's WebKitGTK) and into the engine
// library msedge.dll of a private runtime.

#include <json/forwards.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/webview2/api/com_support.h"
#include "web/webview2/engine/caret_rest.h"

namespace lumbra::webview2::engine {

// Page script channels.
inline constexpr char kWebMessageChannel[] = "lumbraWebMessage";
inline constexpr char kHostObjectChannel[] = "lumbraHostObject";
inline constexpr char kFrameLoadedChannel[] = "lumbraFrameLoaded";
// The prompt() text that marks a synchronous host-object call.
inline constexpr char kSyncCallMarker[] = "\x01lumbra-host-object-call";
// The page function that receives posted messages.
inline constexpr char kReceiveFunction[] = "__lumbraWebview2Receive";

// Starts an environment: the handler gets it on a later turn of the loop.
HRESULT CreateEnvironment(const std::string& user_data_folder,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// The script a top document gets at its start when the bridge is meant for
// it: window.chrome.webview, whose messages and host-object calls carry
// `key`, the secret of this one document. With `locked_origin` (as pages
// write location.origin) the script stays out of documents of any other
// origin. The one every frame gets reports its load.
std::string PageBridgeScript(const std::string& key, const std::string& locked_origin);
std::string FrameScript();

// The origin of an http or https address as pages see it
// ("http://127.0.0.1:18789", no default port); empty for any other address
// and for text that is no address.
std::string OriginOf(const std::string& uri);

// A text as a JavaScript string literal (JSON), safe to place into script.
std::string ScriptQuote(const std::string& text);

// Reads JSON text with the reader. JsonCpp's reader throws on text nested
// deeper than its limit instead of failing; such text is simply invalid
// here, so nothing a page sends ends the program. False for invalid text.
bool ParseJson(Json::CharReader& reader, std::string_view text, Json::Value& value);

// Event handlers of one kind, by registration token.
template <typename Handler>
class HandlerList {
  public:
    HRESULT Add(Handler* handler, EventRegistrationToken* token, std::int64_t& next) {
        if (handler == nullptr || token == nullptr) {
            return E_POINTER;
        }
        token->value = next++;
        handlers_.emplace(token->value, ComPtr<Handler>(handler));
        return S_OK;
    }
    HRESULT Remove(EventRegistrationToken token) {
        handlers_.erase(token.value);
        return S_OK;
    }
    void Clear() { handlers_.clear(); }
    // A copy, so that a handler may add or remove handlers while it runs.
    std::vector<ComPtr<Handler>> Snapshot() const {
        std::vector<ComPtr<Handler>> out;
        for (const auto& [token, handler] : handlers_) {
            out.push_back(handler);
        }
        return out;
    }
    bool empty() const { return handlers_.empty(); }

  private:
    std::map<std::int64_t, ComPtr<Handler>> handlers_;
};

class Settings final : public ComObject<Settings, ICoreWebView2Settings> {
  public:
    HRESULT get_AreDefaultContextMenusEnabled(BOOL* enabled) override;
    HRESULT put_AreDefaultContextMenusEnabled(BOOL enabled) override;
    HRESULT get_IsWebMessageEnabled(BOOL* enabled) override;
    HRESULT put_IsWebMessageEnabled(BOOL enabled) override;
    HRESULT get_AreHostObjectsAllowed(BOOL* allowed) override;
    HRESULT put_AreHostObjectsAllowed(BOOL allowed) override;

    bool context_menus = true;
    bool web_messages = true;
    bool host_objects = true;
};

class WebView;

// How page script names a host object: by the name it was added under, or
// by the id of an object a call handed to the page.
struct HostObjectRef {
    std::u16string name;
    std::int64_t id = 0;
};

// One navigation's certificate error, waiting for the handlers' decision.
struct CertificateDecision {
    std::string uri;
    std::string host;
    GTlsCertificate* certificate = nullptr;  // a reference of its own
    COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action =
        COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT;
    int open_deferrals = 0;
    bool handlers_done = false;
    bool load_finished = false;
    ~CertificateDecision();
};

class WebView final : public ComObject<WebView, ICoreWebView2_14, ICoreWebView2OriginLock> {
  public:
    WebView(WebKitWebContext* context, GtkWidget* parent);

    // ---- ICoreWebView2
    HRESULT get_Settings(ICoreWebView2Settings** settings) override;
    HRESULT get_Source(LPWSTR* uri) override;
    HRESULT Navigate(LPCWSTR uri) override;
    HRESULT Reload() override;
    HRESULT Stop() override;
    HRESULT ExecuteScript(LPCWSTR script,
                          ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
    HRESULT PostWebMessageAsJson(LPCWSTR json) override;
    HRESULT PostWebMessageAsString(LPCWSTR text) override;
    HRESULT add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                   EventRegistrationToken* token) override;
    HRESULT remove_NavigationStarting(EventRegistrationToken token) override;
    HRESULT add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                    EventRegistrationToken* token) override;
    HRESULT remove_NavigationCompleted(EventRegistrationToken token) override;
    HRESULT add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                         EventRegistrationToken* token) override;
    HRESULT remove_FrameNavigationCompleted(EventRegistrationToken token) override;
    HRESULT add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                   EventRegistrationToken* token) override;
    HRESULT remove_WebMessageReceived(EventRegistrationToken token) override;
    HRESULT AddHostObjectToScript(LPCWSTR name, VARIANT* object) override;
    HRESULT RemoveHostObjectFromScript(LPCWSTR name) override;

    // ---- ICoreWebView2_14
    HRESULT add_ServerCertificateErrorDetected(
        ICoreWebView2ServerCertificateErrorDetectedEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT remove_ServerCertificateErrorDetected(EventRegistrationToken token) override;

    // ---- ICoreWebView2OriginLock
    HRESULT put_LockedOrigin(LPCWSTR origin) override;
    HRESULT get_LockedOrigin(LPWSTR* origin) override;
    HRESULT add_ForeignNavigationRefused(ICoreWebView2ForeignNavigationEventHandler* handler,
                                         EventRegistrationToken* token) override;
    HRESULT remove_ForeignNavigationRefused(EventRegistrationToken token) override;

    // ---- For the controller.
    GtkWidget* widget() const { return GTK_WIDGET(view_); }
    bool closed() const { return view_ == nullptr; }
    // Drops the browser: signals, handlers, host objects; takes the widget
    // out of its parent.
    void Close();

    // ---- For the certificate decision (certificate_errors.cpp).
    void DeferralCompleted(const std::shared_ptr<CertificateDecision>& decision);

  private:
    ~WebView() override;
    friend class ComObject<WebView, ICoreWebView2_14, ICoreWebView2OriginLock>;

    // Signals.
    static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, WebView* self);
    static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, WebView* self);
    static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                 WebView* self);
    static gboolean OnTlsError(WebKitWebView*, const char* uri, GTlsCertificate* certificate,
                               GTlsCertificateFlags errors, WebView* self);
    static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, WebView* self);
    static gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, WebView* self);
    static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, WebView* self);
    static void OnWebMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                             WebView* self);
    static void OnFrameLoaded(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              WebView* self);
    static gboolean OnHostObjectCall(WebKitUserContentManager*, JSCValue* value,
                                     WebKitScriptMessageReply* reply, WebView* self);
    static void OnWidgetDestroyed(GtkWidget*, WebView* self);

    // The response of a document or resource: downloads are refused, and a
    // top document is refused (another origin under the lock) or gets the
    // bridge when it is meant for it.
    gboolean DecideResponse(WebKitPolicyDecision* decision);
    void RaiseForeignNavigation(const std::string& uri);

    // The bridge (page_bridge.cpp keeps the page's side). Each top document
    // meant to have it gets a key of its own, known to nothing but the
    // script that document got at its start, so a subframe or a later
    // document cannot speak for it.
    void PrepareBridge();
    // No document that starts from now on gets the bridge script; the
    // document shown keeps its bridge.
    void WithdrawBridgeScript();
    // Whether a message or call carrying `key` comes from the document the
    // bridge is for, and that document is still shown.
    bool BridgeOpenFor(const std::string& key) const;

    void RaiseNavigationCompleted(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status);
    void RaiseCertificateError(const char* uri, GTlsCertificate* certificate);
    void FinishCertificateDecision(const std::shared_ptr<CertificateDecision>& decision);

    // Host objects (host_objects.cpp): one request of page script, as JSON,
    // answered with JSON.
    std::string ServeHostObjectRequest(const std::string& text);
    IDispatch* FindHostObject(const HostObjectRef& ref) const;
    std::int64_t KeepRemoteObject(IDispatch* object);

    WebKitWebView* view_ = nullptr;  // a reference of its own; null once closed
    WebKitUserContentManager* content_ = nullptr;
    WebKitWebContext* context_ = nullptr;  // not owned: the environment's
    ComPtr<Settings> settings_ = MakeCom<Settings>();

    std::int64_t next_token_ = 1;
    HandlerList<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
    HandlerList<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
    HandlerList<ICoreWebView2NavigationCompletedEventHandler> frame_navigation_completed_;
    HandlerList<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_;
    HandlerList<ICoreWebView2ServerCertificateErrorDetectedEventHandler> certificate_error_;
    HandlerList<ICoreWebView2ForeignNavigationEventHandler> foreign_navigation_;

    // The origin the browser is kept to (empty: none), the key of the
    // document that has the bridge (empty: none has), and the script that
    // gives the next document its bridge (null: it gets none).
    std::string locked_origin_;
    std::string bridge_key_;
    WebKitUserScript* bridge_script_ = nullptr;

    // Stops the caret blinking while the user does nothing (null once closed).
    std::unique_ptr<CaretRest> caret_rest_;

    std::map<std::u16string, ComPtr<IDispatch>> host_objects_;
    // Objects that host-object calls handed to the page, by the id the page
    // knows them by; dropped when the page goes away.
    std::map<std::int64_t, ComPtr<IDispatch>> remote_objects_;
    std::int64_t next_remote_ = 1;

    // The navigation in progress.
    std::uint64_t navigation_id_ = 0;
    bool load_failed_ = false;
    COREWEBVIEW2_WEB_ERROR_STATUS load_error_ = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    std::shared_ptr<CertificateDecision> certificate_;
};

class Controller final : public ComObject<Controller, ICoreWebView2Controller> {
  public:
    explicit Controller(ComPtr<WebView> web_view) : web_view_(std::move(web_view)) {}
    HRESULT get_CoreWebView2(ICoreWebView2** web_view) override;
    HRESULT get_IsVisible(BOOL* visible) override;
    HRESULT put_IsVisible(BOOL visible) override;
    HRESULT Close() override;

  private:
    ~Controller() override;
    friend class ComObject<Controller, ICoreWebView2Controller>;
    ComPtr<WebView> web_view_;
};

class Environment final : public ComObject<Environment, ICoreWebView2Environment> {
  public:
    explicit Environment(std::string user_data_folder);
    HRESULT CreateCoreWebView2Controller(
        void* parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
    HRESULT get_BrowserVersionString(LPWSTR* version) override;

  private:
    ~Environment() override;
    friend class ComObject<Environment, ICoreWebView2Environment>;
    WebKitWebContext* Context();

    std::string user_data_folder_;
    WebKitWebContext* context_ = nullptr;  // made with the first browser
};

// The event arguments (event_args.cpp).
ComPtr<ICoreWebView2NavigationStartingEventArgs> MakeNavigationStartingArgs(std::string uri,
                                                                            bool user_initiated,
                                                                            std::uint64_t id);
// Reads back whether a handler cancelled the navigation.
bool NavigationCancelled(ICoreWebView2NavigationStartingEventArgs* args);
ComPtr<ICoreWebView2NavigationCompletedEventArgs> MakeNavigationCompletedArgs(
    bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, std::uint64_t id);
ComPtr<ICoreWebView2WebMessageReceivedEventArgs> MakeWebMessageArgs(std::string source,
                                                                    std::string json);
ComPtr<ICoreWebView2ForeignNavigationEventArgs> MakeForeignNavigationArgs(std::string uri);
ComPtr<ICoreWebView2ServerCertificateErrorDetectedEventArgs> MakeCertificateErrorArgs(
    ComPtr<WebView> web_view, std::shared_ptr<CertificateDecision> decision);

}  // namespace lumbra::webview2::engine
