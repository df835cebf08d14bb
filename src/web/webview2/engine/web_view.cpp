// One browser: a WebKit view in its parent container, its settings, its
// events, script and messages, and its controller.
//
// Handlers run inside WebKit's signals and may close the browser (a window
// that closes on a message, say). Every signal therefore holds a reference
// to the browser while it calls out, and reads nothing of the view after a
// handler returned without checking that it is still open.

#include <jsc/jsc.h>
#include <json/reader.h>
#include <json/writer.h>

#include <exception>
#include <memory>

#include "platform/random_text.h"
#include "web/host/view_accessible.h"
#include "web/webview2/engine/engine.h"
#include "web/webview2/engine/view_drawing.h"
#include "web/webview2/engine/view_focus.h"

namespace lumbra::webview2::engine {
namespace {

// Serialises a script value as compact JSON text; undefined and a failed conversion both become
// the literal null, so callers get JSON either way, e.g. a script ending in 1+1 yields the text 2.
std::string JsonOf(JSCValue* value) {
    if (value == nullptr || jsc_value_is_undefined(value)) {
        return "null";
    }
    gchar* json = jsc_value_to_json(value, 0);
    std::string out = json != nullptr ? json : "null";
    g_free(json);
    return out;
}

// Only a JavaScript string gives text; a number, array, null or missing value all give an empty
// string, so callers cannot tell an empty string from a value of the wrong type.
std::string StringOf(JSCValue* value) {
    if (value == nullptr || !jsc_value_is_string(value)) {
        return {};
    }
    gchar* text = jsc_value_to_string(value);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
}

// Maps a load error onto the WebView2 status set in order: cancellations first, then known GIO
// network codes, then resolver misses. Any other error, including other GIO codes, ends as
// connection aborted, while a missing error reports unknown.
COREWEBVIEW2_WEB_ERROR_STATUS StatusOf(const GError* error) {
    if (error == nullptr) {
        return COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    }
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        return COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED;
    }
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CONNECTION_REFUSED:
                return COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT;
            case G_IO_ERROR_TIMED_OUT:
                return COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT;
            case G_IO_ERROR_HOST_NOT_FOUND:
                return COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED;
            case G_IO_ERROR_CONNECTION_CLOSED:
                return COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET;
            case G_IO_ERROR_NETWORK_UNREACHABLE:
            case G_IO_ERROR_HOST_UNREACHABLE:
                return COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE;
            default:
                break;
        }
    }
    // A host that cannot be resolved may be reported in the resolver domain rather than GIO; both
    // give the same status.
    if (g_error_matches(error, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND)) {
        return COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED;
    }
    return COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED;
}

// Installs a script that runs at document start in the given frames. The creation reference is
// dropped right after adding, so the manager holds the script for the documents it is applied to.
void AddScript(WebKitUserContentManager* manager, const std::string& source,
               WebKitUserContentInjectedFrames frames) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

// Content-Disposition: attachment, which asks for the response to be saved
// rather than shown.
bool IsAttachment(WebKitURIResponse* response) {
    // A response without HTTP headers, such as one from a non-HTTP scheme, counts as not an
    // attachment.
    SoupMessageHeaders* headers =
        response != nullptr ? webkit_uri_response_get_http_headers(response) : nullptr;
    if (headers == nullptr) {
        return false;
    }
    char* disposition = nullptr;
    if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) {
        return false;
    }
    // Only the disposition type is compared, without regard to case; parameters are not requested,
    // so "Attachment; filename=a.txt" still counts.
    const bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
    return attachment;
}

// Strings of a script message that page script sent as an array.
std::string StringAt(JSCValue* array, unsigned index) {
    if (array == nullptr || !jsc_value_is_array(array)) {
        return {};
    }
    // An index past the end or an element that is not a string gives an empty string; the element
    // object returned here is owned by this function and released.
    JSCValue* item = jsc_value_object_get_property_at_index(array, index);
    std::string out = StringOf(item);
    if (item != nullptr) {
        g_object_unref(item);
    }
    return out;
}

// Carries the completion handler through the asynchronous evaluation as its user data, from
// ExecuteScript to OnScriptDone.
struct ScriptRequest {
    ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> handler;
};

void OnScriptDone(GObject* source, GAsyncResult* result, gpointer data) {
    // Ownership comes back here from ExecuteScript's release(), so the request is freed on every
    // path out of the callback.
    const std::unique_ptr<ScriptRequest> request(static_cast<ScriptRequest*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // A script that threw still ran: its value counts as null.
    const std::string json = value != nullptr ? JsonOf(value) : "null";
    if (value != nullptr) {
        g_object_unref(value);
    }
    if (error != nullptr) {
        g_error_free(error);
    }
    // A null handler is accepted: the script still runs and its result is dropped. Otherwise the
    // handler always gets S_OK, e.g. a result of {"a":1} arrives as the UTF-16 text {"a":1}.
    if (request->handler) {
        const std::u16string wide = ToUtf16(json);
        request->handler->Invoke(S_OK, wide.c_str());
    }
}

}  // namespace

// Releases the certificate reference the decision holds, if it holds one.
CertificateDecision::~CertificateDecision() {
    if (certificate != nullptr) {
        g_object_unref(certificate);
    }
}

// Produces a double-quoted, escaped JSON string, used to place text into script as a string
// literal, e.g. a"b becomes "a\"b".
std::string ScriptQuote(const std::string& text) {
    return Json::valueToQuotedString(text.c_str());
}

// Parses the whole text as one JSON value without collecting error messages; a parse error and any
// exception the reader throws both report false, so callers need no try block.
bool ParseJson(Json::CharReader& reader, std::string_view text, Json::Value& value) {
    try {
        return reader.parse(text.data(), text.data() + text.size(), &value, nullptr);
    } catch (const std::exception&) {
        return false;
    }
}

// ---------------------------------------------------------------- Settings

HRESULT Settings::get_AreDefaultContextMenusEnabled(BOOL* enabled) {
    // Each getter rejects a null out-pointer with E_POINTER before writing 1 or 0; each setter
    // treats any non-zero BOOL as true.
    if (enabled == nullptr) {
        return E_POINTER;
    }
    *enabled = context_menus ? 1 : 0;
    return S_OK;
}
HRESULT Settings::put_AreDefaultContextMenusEnabled(BOOL enabled) {
    context_menus = enabled != 0;
    return S_OK;
}
HRESULT Settings::get_IsWebMessageEnabled(BOOL* enabled) {
    if (enabled == nullptr) {
        return E_POINTER;
    }
    *enabled = web_messages ? 1 : 0;
    return S_OK;
}
HRESULT Settings::put_IsWebMessageEnabled(BOOL enabled) {
    web_messages = enabled != 0;
    return S_OK;
}
HRESULT Settings::get_AreHostObjectsAllowed(BOOL* allowed) {
    if (allowed == nullptr) {
        return E_POINTER;
    }
    *allowed = host_objects ? 1 : 0;
    return S_OK;
}
HRESULT Settings::put_AreHostObjectsAllowed(BOOL allowed) {
    host_objects = allowed != 0;
    return S_OK;
}

// ---------------------------------------------------------------- WebView

WebView::WebView(WebKitWebContext* context, GtkWidget* parent) : context_(context) {
    // The content manager exists before the view because the view takes it as a construct-only
    // property; the view's floating reference is sunk, so this object keeps the widget alive even
    // after the parent lets it go.
    content_ = webkit_user_content_manager_new();
    GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                "user-content-manager", content_, nullptr));
    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(widget));

    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    // No inspector, and no windows opened by script on its own.
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    SetUpDrawing(view_);
    caret_rest_ = std::make_unique<CaretRest>(view_);

    // The bridge script comes with the response of each document it is meant
    // for (DecideResponse); the frame script is for every frame.
    AddScript(content_, FrameScript(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
    // Three channels: web messages and frame-load notices are one-way, while host object calls
    // expect a reply. Each signal name below is built from the same channel constant, so a channel
    // and its handler cannot drift apart.
    webkit_user_content_manager_register_script_message_handler(content_, kWebMessageChannel);
    webkit_user_content_manager_register_script_message_handler(content_, kFrameLoadedChannel);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content_, kHostObjectChannel, nullptr);
    const std::string message_signal =
        std::string("script-message-received::") + kWebMessageChannel;
    const std::string frame_signal = std::string("script-message-received::") + kFrameLoadedChannel;
    const std::string host_signal =
        std::string("script-message-with-reply-received::") + kHostObjectChannel;
    // Every handler receives this object as data, which lets Close disconnect all of them with one
    // call per emitter.
    g_signal_connect(content_, message_signal.c_str(), G_CALLBACK(OnWebMessage), this);
    g_signal_connect(content_, frame_signal.c_str(), G_CALLBACK(OnFrameLoaded), this);
    g_signal_connect(content_, host_signal.c_str(), G_CALLBACK(OnHostObjectCall), this);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(OnTlsError), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(OnContextMenu), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(OnScriptDialog), this);
    g_signal_connect(view_, "create", G_CALLBACK(OnCreate), this);
    g_signal_connect(view_, "destroy", G_CALLBACK(OnWidgetDestroyed), this);

    // Focus handling and the accessible name are attached before the widget is shown, so the focus
    // code's map handler sees the first mapping.
    gtk_widget_set_hexpand(widget, TRUE);
    gtk_widget_set_vexpand(widget, TRUE);
    gtk_container_add(GTK_CONTAINER(parent), widget);
    KeepFocusWithActiveWindow(view_);
    web::NameViewAfterItsPage(view_);
    gtk_widget_show(widget);
}

WebView::~WebView() {
    Close();
}

// Repeated calls do nothing: a null view_ marks a closed browser, and methods that need the view
// check it. The bridge goes first while content_ still exists, and both fields are nulled before
// the widget is destroyed, so a handler that re-enters during destruction finds the browser
// closed.
void WebView::Close() {
    if (view_ == nullptr) {
        return;
    }
    WithdrawBridgeScript();
    bridge_key_.clear();
    caret_rest_.reset();
    WebKitWebView* view = std::exchange(view_, nullptr);
    WebKitUserContentManager* content = std::exchange(content_, nullptr);
    g_signal_handlers_disconnect_by_data(view, this);
    g_signal_handlers_disconnect_by_data(content, this);
    webkit_user_content_manager_unregister_script_message_handler(content, kWebMessageChannel);
    webkit_user_content_manager_unregister_script_message_handler(content, kFrameLoadedChannel);
    webkit_user_content_manager_unregister_script_message_handler(content, kHostObjectChannel);
    GtkWidget* widget = GTK_WIDGET(view);
    // Coming from OnWidgetDestroyed, GTK is already destroying the widget and must not be asked
    // again.
    if (!gtk_widget_in_destruction(widget)) {
        gtk_widget_destroy(widget);
    }
    // Drops the reference sunk in the constructor and the manager's creation reference.
    g_object_unref(view);
    g_object_unref(content);
    // What the handlers and the page held goes now; they may refer back to
    // their owners, which would otherwise keep each other alive.
    navigation_starting_.Clear();
    navigation_completed_.Clear();
    frame_navigation_completed_.Clear();
    web_message_received_.Clear();
    certificate_error_.Clear();
    foreign_navigation_.Clear();
    host_objects_.clear();
    remote_objects_.clear();
    certificate_.reset();
}

// Runs when the widget is destroyed along with its parent; the extra reference keeps this object
// alive through Close, which releases handlers that may have held references to it.
void WebView::OnWidgetDestroyed(GtkWidget*, WebView* self) {
    // The parent went away with the browser in it.
    const ComPtr<WebView> keep(self);
    self->Close();
}

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
    if (settings == nullptr) {
        return E_POINTER;
    }
    *settings = ComPtr<ICoreWebView2Settings>(settings_.get()).Detach();
    return S_OK;
}

HRESULT WebView::get_Source(LPWSTR* uri) {
    if (uri == nullptr) {
        return E_POINTER;
    }
    // A closed browser, or a view with no page yet, reports about:blank. The text is allocated for
    // the caller, and a failed allocation gives E_OUTOFMEMORY.
    const char* current = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    *uri = CoTaskText(current != nullptr ? current : "about:blank");
    return *uri != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT WebView::Navigate(LPCWSTR uri) {
    if (uri == nullptr) {
        return E_POINTER;
    }
    if (view_ == nullptr) {
        return E_UNEXPECTED;
    }
    const std::string address = ToUtf8(uri);
    // Only addresses with a scheme: a bare word is no address.
    gchar* scheme = g_uri_parse_scheme(address.c_str());
    if (scheme == nullptr) {
        return E_INVALIDARG;
    }
    g_free(scheme);
    webkit_web_view_load_uri(view_, address.c_str());
    return S_OK;
}

HRESULT WebView::Reload() {
    if (view_ == nullptr) {
        return E_UNEXPECTED;
    }
    webkit_web_view_reload(view_);
    return S_OK;
}

HRESULT WebView::Stop() {
    if (view_ == nullptr) {
        return E_UNEXPECTED;
    }
    webkit_web_view_stop_loading(view_);
    return S_OK;
}

HRESULT WebView::ExecuteScript(LPCWSTR script,
                               ICoreWebView2ExecuteScriptCompletedHandler* handler) {
    if (script == nullptr) {
        return E_POINTER;
    }
    if (view_ == nullptr) {
        return E_UNEXPECTED;
    }
    const std::string source = ToUtf8(script);
    // The request holds its own reference to the handler until the script completes, even if the
    // caller drops theirs.
    auto request = std::make_unique<ScriptRequest>();
    request->handler = ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>(handler);
    webkit_web_view_evaluate_javascript(view_, source.c_str(), -1, nullptr, nullptr, nullptr,
                                        OnScriptDone, request.release());
    return S_OK;
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR json) {
    if (json == nullptr) {
        return E_POINTER;
    }
    if (view_ == nullptr) {
        return E_UNEXPECTED;
    }
    const std::string text = ToUtf8(json);
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    // The text is parsed only to check it: invalid JSON fails before the settings or the lock are
    // looked at, and the page receives the caller's own text, not a re-serialisation of it.
    if (!ParseJson(*reader, text, parsed)) {
        return E_INVALIDARG;
    }
    if (!settings_->web_messages || bridge_key_.empty()) {
        return S_OK;  // no page has a bridge to receive it
    }
    const char* current = webkit_web_view_get_uri(view_);
    // The view's current address must still be in the locked origin, or the message is dropped
    // while still reporting S_OK.
    if (!locked_origin_.empty() && OriginOf(current != nullptr ? current : "") != locked_origin_) {
        return S_OK;
    }
    // The text reaches the page as a string literal and is parsed there, so
    // nothing of it is ever read as script. Under a lock the page checks its
    // own origin as well: the document may change before the script runs.
    std::string script = std::string("window.") + kReceiveFunction + "&&window." +
                         kReceiveFunction + "(" + ScriptQuote(text) + ");";
    if (!locked_origin_.empty()) {
        script = "if(location.origin===" + ScriptQuote(locked_origin_) + "){" + script + "}";
    }
    // No completion callback is given, so nothing the page's script does is reported back.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    return S_OK;
}

HRESULT WebView::PostWebMessageAsString(LPCWSTR text) {
    if (text == nullptr) {
        return E_POINTER;
    }
    // The text becomes a JSON string first, e.g. hi becomes "hi", so it passes the same check and
    // the page receives a string value.
    const std::u16string json = ToUtf16(ScriptQuote(ToUtf8(text)));
    return PostWebMessageAsJson(json.c_str());
}

HRESULT WebView::add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                        EventRegistrationToken* token) {
    // Every event list takes its tokens from the one counter next_token_.
    return navigation_starting_.Add(handler, token, next_token_);
}
HRESULT WebView::remove_NavigationStarting(EventRegistrationToken token) {
    return navigation_starting_.Remove(token);
}
HRESULT WebView::add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                         EventRegistrationToken* token) {
    return navigation_completed_.Add(handler, token, next_token_);
}
HRESULT WebView::remove_NavigationCompleted(EventRegistrationToken token) {
    return navigation_completed_.Remove(token);
}
HRESULT WebView::add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                              EventRegistrationToken* token) {
    return frame_navigation_completed_.Add(handler, token, next_token_);
}
HRESULT WebView::remove_FrameNavigationCompleted(EventRegistrationToken token) {
    return frame_navigation_completed_.Remove(token);
}
HRESULT WebView::add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                        EventRegistrationToken* token) {
    return web_message_received_.Add(handler, token, next_token_);
}
HRESULT WebView::remove_WebMessageReceived(EventRegistrationToken token) {
    return web_message_received_.Remove(token);
}
HRESULT WebView::add_ServerCertificateErrorDetected(
    ICoreWebView2ServerCertificateErrorDetectedEventHandler* handler,
    EventRegistrationToken* token) {
    return certificate_error_.Add(handler, token, next_token_);
}
HRESULT WebView::remove_ServerCertificateErrorDetected(EventRegistrationToken token) {
    return certificate_error_.Remove(token);
}

HRESULT WebView::put_LockedOrigin(LPCWSTR origin) {
    if (origin == nullptr) {
        return E_POINTER;
    }
    if (view_ == nullptr) {
        return E_UNEXPECTED;
    }
    const std::string text = ToUtf8(origin);
    // An empty string clears the lock; any other text must yield an origin, or the call fails with
    // E_INVALIDARG and the earlier lock stays.
    const std::string locked = text.empty() ? std::string() : OriginOf(text);
    if (!text.empty() && locked.empty()) {
        return E_INVALIDARG;
    }
    locked_origin_ = locked;
    // Whatever the page shown now is, it was not checked against this lock.
    bridge_key_.clear();
    WithdrawBridgeScript();
    return S_OK;
}

HRESULT WebView::get_LockedOrigin(LPWSTR* origin) {
    if (origin == nullptr) {
        return E_POINTER;
    }
    *origin = CoTaskText(locked_origin_);
    return *origin != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT WebView::add_ForeignNavigationRefused(ICoreWebView2ForeignNavigationEventHandler* handler,
                                              EventRegistrationToken* token) {
    return foreign_navigation_.Add(handler, token, next_token_);
}
HRESULT WebView::remove_ForeignNavigationRefused(EventRegistrationToken token) {
    return foreign_navigation_.Remove(token);
}

// ---------------------------------------------------------------- Bridge

void WebView::PrepareBridge() {
    // Replaces the bridge script with one carrying a fresh random key and the current lock. The
    // old script is withdrawn first, so at most one bridge script is installed at a time.
    // DecideResponse calls this only for a main document that passed the lock.
    WithdrawBridgeScript();
    // An empty result leaves bridge_key_ empty, which BridgeOpenFor and PostWebMessageAsJson both
    // treat as no bridge.
    bridge_key_ = platform::RandomHex(16);
    if (bridge_key_.empty() || content_ == nullptr) {
        return;  // without a random source no document gets a bridge
    }
    const std::string source = PageBridgeScript(bridge_key_, locked_origin_);
    // Top frame only, so a subframe never receives the key.
    bridge_script_ =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, bridge_script_);
}

// Does nothing when no script is installed. The script is removed from the manager only while the
// manager still exists, and its reference is dropped either way.
void WebView::WithdrawBridgeScript() {
    if (bridge_script_ == nullptr) {
        return;
    }
    if (content_ != nullptr) {
        webkit_user_content_manager_remove_script(content_, bridge_script_);
    }
    webkit_user_script_unref(std::exchange(bridge_script_, nullptr));
}

// A message passes only with the current, non-empty key and, under a lock, only while the view's
// address is in the locked origin.
bool WebView::BridgeOpenFor(const std::string& key) const {
    if (view_ == nullptr || bridge_key_.empty() || key != bridge_key_) {
        return false;
    }
    if (locked_origin_.empty()) {
        return true;
    }
    // The view's own address, not anything the page says: a document of
    // another origin that somehow holds the key is still refused.
    const char* current = webkit_web_view_get_uri(view_);
    return OriginOf(current != nullptr ? current : "") == locked_origin_;
}

HRESULT WebView::AddHostObjectToScript(LPCWSTR name, VARIANT* object) {
    if (name == nullptr || object == nullptr) {
        return E_POINTER;
    }
    // Only a non-null IDispatch under a non-empty name is accepted; adding a name that is already
    // present replaces the earlier object.
    if (object->vt != VT_DISPATCH || object->pdispVal == nullptr || *name == u'\0') {
        return E_INVALIDARG;
    }
    host_objects_[std::u16string(name)] = ComPtr<IDispatch>(object->pdispVal);
    return S_OK;
}

HRESULT WebView::RemoveHostObjectFromScript(LPCWSTR name) {
    if (name == nullptr) {
        return E_POINTER;
    }
    // Removing a name that was never added still succeeds.
    host_objects_.erase(std::u16string(name));
    return S_OK;
}

// ---------------------------------------------------------------- Signals

gboolean WebView::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, WebView* self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);  // never a window of its own
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return self->DecideResponse(decision);
    }
    // TRUE means the decision was settled here; FALSE leaves the remaining decision types to
    // WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    // The reference keeps this object alive if a handler closes the browser; the decision is
    // referenced too, so it stays valid until it is ignored or used after the handlers have run.
    const ComPtr<WebView> keep(self);
    // Every navigation action takes the next id, and completion events report navigation_id_, so
    // they carry the id of the latest action.
    const std::uint64_t id = ++self->navigation_id_;
    auto args = MakeNavigationStartingArgs(uri != nullptr ? uri : "",
                                           webkit_navigation_action_is_user_gesture(action), id);
    g_object_ref(decision);
    for (const auto& handler : self->navigation_starting_.Snapshot()) {
        handler->Invoke(self, args.get());
    }
    // A navigation cancelled by a handler, or a browser closed during the handlers, means the
    // navigation is ignored; completion with operation cancelled is raised only while the browser
    // is still open.
    if (NavigationCancelled(args.get()) || self->closed()) {
        webkit_policy_decision_ignore(decision);
        if (!self->closed()) {
            self->RaiseNavigationCompleted(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
        }
    } else {
        // WebKit cannot say here whether the top document or a subframe
        // navigates, nor where redirects lead: the document this leads to
        // gets the bridge only when its response shows what it is. One that
        // has no response (about:blank) gets none.
        self->WithdrawBridgeScript();
        webkit_policy_decision_use(decision);
    }
    g_object_unref(decision);
    return TRUE;
}

gboolean WebView::DecideResponse(WebKitPolicyDecision* decision) {
    // Response decisions run in order: content that cannot be shown or is an attachment is
    // refused, responses other than the main frame's main resource pass untouched, the lock is
    // applied to the main document, and that document gets a new bridge.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // The browser has no downloads: nothing a page sends is stored.
    if (!webkit_response_policy_decision_is_mime_type_supported(response) ||
        IsAttachment(webkit_response_policy_decision_get_response(response))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const char* address = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string uri = address != nullptr ? address : "";
    if (!locked_origin_.empty() && OriginOf(uri) != locked_origin_) {
        // Refused before it is shown; the page shown stays, bridge and all.
        const ComPtr<WebView> keep(this);
        g_object_ref(decision);
        webkit_policy_decision_ignore(decision);
        RaiseForeignNavigation(uri);
        g_object_unref(decision);
        return TRUE;
    }
    // The document that starts with this response is the one meant to have
    // the bridge: a new key, and the page shown until then loses its own.
    // WebKit applies the script before it starts the document, as both go to
    // the page's process in this order.
    PrepareBridge();
    webkit_policy_decision_use(decision);
    return TRUE;
}

void WebView::RaiseForeignNavigation(const std::string& uri) {
    auto args = MakeForeignNavigationArgs(uri);
    for (const auto& handler : foreign_navigation_.Snapshot()) {
        // Stops as soon as a handler closes the browser; the caller holds the reference that keeps
        // this object alive across the handlers.
        if (closed()) {
            break;
        }
        handler->Invoke(this, args.get());
    }
}

// Tracks the outcome of one load: STARTED resets the failure state, COMMITTED drops remote
// objects, and FINISHED reports completion unless a certificate decision is pending, in which case
// that decision finishes the navigation.
void WebView::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, WebView* self) {
    if (event == WEBKIT_LOAD_STARTED) {
        self->certificate_.reset();  // a decision still open belongs to an earlier load
        self->load_failed_ = false;
        self->load_error_ = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        return;
    }
    if (event == WEBKIT_LOAD_COMMITTED) {
        self->remote_objects_.clear();  // the page that knew them is gone
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    // A certificate failure sets load_failed_ and leaves certificate_ in place, e.g. a load
    // refused for a bad certificate reaches FINISHED with both set; only that pair defers to the
    // handlers.
    if (self->certificate_ && self->load_failed_) {
        // The handlers' decision on the certificate ends this navigation.
        const auto decision = self->certificate_;
        decision->load_finished = true;
        self->FinishCertificateDecision(decision);
        return;
    }
    self->RaiseNavigationCompleted(!self->load_failed_, self->load_error_);
}

gboolean WebView::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, const char*, GError* error,
                               WebView* self) {
    // Only records the failure: WebKit still emits FINISHED afterwards, and OnLoadChanged raises
    // completion there with this status.
    self->load_failed_ = true;
    self->load_error_ = StatusOf(error);
    return TRUE;  // no stock error page: the host shows its own
}

gboolean WebView::OnTlsError(WebKitWebView*, const char* uri, GTlsCertificate* certificate,
                             GTlsCertificateFlags, WebView* self) {
    // Marked failed before the handlers run, so the FINISHED event that follows defers to the
    // certificate decision.
    self->load_failed_ = true;
    self->load_error_ = COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID;
    self->RaiseCertificateError(uri, certificate);
    return TRUE;
}

gboolean WebView::OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                WebView* self) {
    return self->settings_->context_menus ? FALSE : TRUE;  // TRUE: no menu
}

// Returning no widget refuses every new window a page asks for.
GtkWidget* WebView::OnCreate(WebKitWebView*, WebKitNavigationAction*, WebView*) {
    return nullptr;
}

void WebView::RaiseNavigationCompleted(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
    const ComPtr<WebView> keep(this);
    auto args = MakeNavigationCompletedArgs(success, status, navigation_id_);
    for (const auto& handler : navigation_completed_.Snapshot()) {
        if (closed()) {
            break;
        }
        handler->Invoke(this, args.get());
    }
}

void WebView::OnWebMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                           WebView* self) {
    // Checked before the message is read, so a message that arrives with messaging disabled, or
    // after the browser has closed, is dropped unread.
    if (!self->settings_->web_messages || self->closed()) {
        return;
    }
    // [key, json]: anything else, or a key that is not the bridge's, did not
    // come from the document the bridge is for.
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    if (!self->BridgeOpenFor(StringAt(message, 0))) {
        return;
    }
    // A missing or non-string second element becomes an empty string here, which the handlers then
    // receive as null.
    const std::string json = StringAt(message, 1);
    const char* uri = webkit_web_view_get_uri(self->view_);
    const ComPtr<WebView> keep(self);
    // e.g. a message ["k", ""] with the right key reaches the handlers as null, together with the
    // view's current address.
    auto args = MakeWebMessageArgs(uri != nullptr ? uri : "", json.empty() ? "null" : json);
    for (const auto& handler : self->web_message_received_.Snapshot()) {
        if (self->closed()) {
            break;
        }
        handler->Invoke(self, args.get());
    }
}

void WebView::OnFrameLoaded(WebKitUserContentManager*, WebKitJavascriptResult*, WebView* self) {
    const ComPtr<WebView> keep(self);
    // Every frame runs the same frame script, which carries no key, so no key or origin check
    // applies here and the navigation id is 0.
    auto args = MakeNavigationCompletedArgs(true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 0);
    for (const auto& handler : self->frame_navigation_completed_.Snapshot()) {
        if (self->closed()) {
            break;
        }
        handler->Invoke(self, args.get());
    }
}

// ---------------------------------------------------------------- Controller

Controller::~Controller() {
    Close();
}

// Hands out a new reference only while the browser is open; a missing or closed one gives null and
// E_UNEXPECTED.
HRESULT Controller::get_CoreWebView2(ICoreWebView2** web_view) {
    if (web_view == nullptr) {
        return E_POINTER;
    }
    if (!web_view_ || web_view_->closed()) {
        *web_view = nullptr;
        return E_UNEXPECTED;
    }
    *web_view = ComPtr<ICoreWebView2>(web_view_.get()).Detach();
    return S_OK;
}

HRESULT Controller::get_IsVisible(BOOL* visible) {
    if (visible == nullptr) {
        return E_POINTER;
    }
    *visible = web_view_ && !web_view_->closed() && gtk_widget_get_visible(web_view_->widget());
    return S_OK;
}

HRESULT Controller::put_IsVisible(BOOL visible) {
    if (!web_view_ || web_view_->closed()) {
        return E_UNEXPECTED;
    }
    gtk_widget_set_visible(web_view_->widget(), visible != 0);
    return S_OK;
}

// Closes only the browser's widget and handlers; the web view object stays with its other holders,
// and repeated calls do nothing more because WebView::Close returns early.
HRESULT Controller::Close() {
    if (web_view_) {
        web_view_->Close();
    }
    return S_OK;
}

}  // namespace lumbra::webview2::engine
