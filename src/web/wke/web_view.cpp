// Views: one WebKit view each, its signals turned into the wke callbacks.
//
// A callback may destroy the view it is called for (a page's alert opens a
// dialog, during which the window may close). So no handler touches the
// view's record after calling out.

#include <jsc/jsc.h>

#include <memory>
#include <string>

#include "platform/gobject_ptr.h"
#include "web/host/view_accessible.h"
#include "web/host/webkit_renderer.h"
#include "web/wke/engine_state.h"

namespace lumbra::wke {
namespace {

// The wkeString handed to a callback points into this stack object, so it is valid only until the
// handler returns. Null text becomes an empty string.
struct WkeStringHolder {
    wkeStringData data;
    explicit WkeStringHolder(const char* text) { data.text = text != nullptr ? text : ""; }
    wkeString get() { return &data; }
};

// Any WebKit navigation type not listed, such as a plain address load, is reported as
// WKE_NAVIGATION_TYPE_OTHER.
wkeNavigationType NavigationType(WebKitNavigationAction* action) {
    switch (webkit_navigation_action_get_navigation_type(action)) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
            return WKE_NAVIGATION_TYPE_LINKCLICK;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
            return WKE_NAVIGATION_TYPE_FORMSUBMITTE;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
            return WKE_NAVIGATION_TYPE_BACKFORWARD;
        case WEBKIT_NAVIGATION_TYPE_RELOAD:
            return WKE_NAVIGATION_TYPE_RELOAD;
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
            return WKE_NAVIGATION_TYPE_FORMRESUBMITT;
        default:
            return WKE_NAVIGATION_TYPE_OTHER;
    }
}

const char* ActionUri(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    return request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
}

// The title is cached before calling out, so the record is never touched after the callback, which
// may destroy the view.
void OnTitle(WebKitWebView* view, GParamSpec*, wkeWebViewData* data) {
    const char* title = webkit_web_view_get_title(view);
    data->title = title != nullptr ? title : "";
    if (data->callbacks.title != nullptr) {
        WkeStringHolder text(title);
        data->callbacks.title(data, data->callbacks.title_param, text.get());
    }
}

void OnUri(WebKitWebView* view, GParamSpec*, wkeWebViewData* data) {
    const char* uri = webkit_web_view_get_uri(view);
    data->url = uri != nullptr ? uri : "";
    if (data->callbacks.url != nullptr) {
        WkeStringHolder text(uri);
        data->callbacks.url(data, data->callbacks.url_param, text.get());
    }
}

// Only alerts go to the host. Confirm and prompt dialogs, or any dialog when no callback is set,
// return FALSE so WebKit shows its own. The page waits until the callback returns.
gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, wkeWebViewData* data) {
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT ||
        data->callbacks.alert == nullptr) {
        return FALSE;  // WebKit's own dialog
    }
    WkeStringHolder text(webkit_script_dialog_get_message(dialog));
    data->callbacks.alert(data, data->callbacks.alert_param, text.get());
    return TRUE;
}

// Content-Disposition: attachment, which asks for the response to be saved
// rather than shown.
bool IsAttachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers =
        response != nullptr ? webkit_uri_response_get_http_headers(response) : nullptr;
    char* disposition = nullptr;
    if (headers == nullptr ||
        !soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) {
        return false;
    }
    // The disposition type is compared without regard to case, so "Attachment" counts and "inline"
    // does not. A response with no headers or no disposition is shown.
    const bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
    return attachment;
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, wkeWebViewData* data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        bool allowed = true;
        // The id is copied so that, after calling out, the view is found again through FindView
        // instead of through `data`, which may be gone by then.
        const std::uint64_t id = data->id;  // the callback may destroy the view
        // The extra reference keeps the decision alive through the callback, even if the view and
        // its pending load are torn down meanwhile.
        g_object_ref(decision);
        if (data->callbacks.navigation != nullptr) {
            WkeStringHolder url(ActionUri(action));
            allowed = data->callbacks.navigation(data, data->callbacks.navigation_param,
                                                 NavigationType(action), url.get());
        }
        if (allowed) {
            // Whether the top document or a subframe navigates, and where
            // redirects lead, shows only in the response: the document this
            // leads to gets the natives there, if at all. One without a
            // response (about:blank) gets none.
            if (wkeWebViewData* live = FindView(id)) {
                // Only the document-ready script remains for now. ArmNativesFor adds the natives
                // back when the main-frame response shows this is the view's own page.
                InstallPageScripts(*live, false);
            }
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        g_object_unref(decision);
        // TRUE tells WebKit the decision has been made here, either way.
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_mime_type_supported(response) &&
            !IsAttachment(webkit_response_policy_decision_get_response(response))) {
            // Only the top document's main resource re-arms the bridge. Subframe responses leave
            // the key and scripts as they are.
            if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
                WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
                // Arming happens before use(), because the new document's start scripts must
                // already be in place when it commits.
                ArmNativesFor(*data,
                              request != nullptr ? webkit_uri_request_get_uri(request) : nullptr);
            }
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // Something to download: only the callback may take it; the view
        // itself never stores files.
        WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
        // The address is copied and the download refused before calling out. The host gets only
        // the URL and must fetch the file itself if it wants it.
        const std::string url = request != nullptr ? webkit_uri_request_get_uri(request) : "";
        g_object_ref(decision);
        webkit_policy_decision_ignore(decision);
        if (data->callbacks.download != nullptr) {
            data->callbacks.download(data, data->callbacks.download_param, url.c_str());
        }
        g_object_unref(decision);
        return TRUE;
    }
    // Other decision types return FALSE so WebKit's default handling applies.
    return FALSE;  // new-window requests go on to "create"
}

// A page wants a new window. WebKit's own window is never made: the
// callback may name one of our views to load the address in.
GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, wkeWebViewData* data) {
    // With no callback set, returning null means no window is opened at all.
    if (data->callbacks.create_view == nullptr) {
        return nullptr;
    }
    const char* uri = ActionUri(action);
    // The address is copied before calling out, so the load below does not depend on the action's
    // request once the callback has run.
    const std::string address = uri != nullptr ? uri : "";
    WkeStringHolder url(uri);
    // The features are zero-initialised; nothing here fills them from the action.
    wkeWindowFeatures features{};
    wkeWebView target = data->callbacks.create_view(data, data->callbacks.create_view_param,
                                                    NavigationType(action), url.get(), &features);
    if (target != nullptr && !address.empty()) {
        // The chosen view loads the address itself. Returning null still tells WebKit that no new
        // view was made for it.
        wkeLoadURL(target, address.c_str());
    }
    return nullptr;
}

// Nothing is reported yet; the outcome is stored for LOAD_FINISHED. Stopping a load gives
// WKE_LOADING_CANCELED, and a missing file gives WKE_LOADING_FAILED with WebKit's message as the
// reason.
gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                      wkeWebViewData* data) {
    const bool cancelled =
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    data->load_result = cancelled ? WKE_LOADING_CANCELED : WKE_LOADING_FAILED;
    data->failed_url = uri != nullptr ? uri : "";
    data->failed_reason = error != nullptr && error->message != nullptr ? error->message : "";
    return TRUE;  // no stock error page: the host decides what to show
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, wkeWebViewData* data) {
    // A new load clears any earlier failure, so one failed page does not mark the next successful
    // one.
    if (event == WEBKIT_LOAD_STARTED) {
        data->load_result = WKE_LOADING_SUCCEEDED;
        data->failed_url.clear();
        data->failed_reason.clear();
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    const wkeLoadingResult result = data->load_result;
    const char* current = webkit_web_view_get_uri(view);
    WkeStringHolder url(result == WKE_LOADING_SUCCEEDED || data->failed_url.empty()
                            ? current
                            : data->failed_url.c_str());
    WkeStringHolder reason(data->failed_reason.c_str());
    // The result is reset before calling out, so the record is not touched after the callback.
    data->load_result = WKE_LOADING_SUCCEEDED;
    if (data->callbacks.loading_finish != nullptr) {
        data->callbacks.loading_finish(data, data->callbacks.loading_finish_param, url.get(),
                                       result, reason.get());
    }
}

// The message body is ignored; the message only signals DOMContentLoaded in a top frame.
void OnDocumentReady(WebKitUserContentManager*, WebKitJavascriptResult*, wkeWebViewData* data) {
    if (data->callbacks.document_ready != nullptr) {
        data->callbacks.document_ready(data, data->callbacks.document_ready_param);
    }
}

// The request holds the view's id, not its record, so a view destroyed before the script ends
// simply gets no callback.
struct EvalRequest {
    std::uint64_t view_id;
    wkeScriptResultCallback callback;
    void* param;
};

// Undefined gives empty text, a string is returned as is, and anything else becomes unindented
// JSON: 42 gives "42", and an object gives its JSON text.
std::string ValueText(JSCValue* value) {
    if (jsc_value_is_undefined(value)) {
        return {};
    }
    gchar* text =
        jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
}

void OnEvalDone(GObject* source, GAsyncResult* result, gpointer user_data) {
    // Ownership is taken at once, so the request is freed on every path, including when the view
    // is gone.
    std::unique_ptr<EvalRequest> request(static_cast<EvalRequest*>(user_data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    bool ok = value != nullptr;
    std::string text;
    if (ok) {
        text = ValueText(value);
        g_object_unref(value);
    } else {
        text = error != nullptr && error->message != nullptr ? error->message : "script failed";
    }
    if (error != nullptr) {
        g_error_free(error);
    }
    // The view is found again by id; if it was destroyed meanwhile, the result is dropped.
    wkeWebViewData* data = FindView(request->view_id);
    if (data != nullptr && request->callback != nullptr) {
        request->callback(data, request->param, ok, text.c_str());
    }
}

}  // namespace
}  // namespace lumbra::wke

using namespace lumbra::wke;

WKE_EXPORT wkeWebView wkeCreateWebView(void) {
    Engine& engine = TheEngine();
    // No view can be made before wkeInitializeEx has created the context.
    if (engine.context == nullptr) {
        return nullptr;
    }
    auto data = std::make_unique<wkeWebViewData>();
    // Ids start at 1 and only increase, which is what lets FindView(id) tell a destroyed view from
    // a live one.
    data->id = engine.next_view_id++;
    data->scripts = webkit_user_content_manager_new();
    // Pages are drawn by the processor unless the user asks WebKit for the
    // GPU (ui/webkit_renderer.h). The composited view loses what it showed: a
    // stretch that a menu or a dialog uncovered, with no compositor keeping
    // the window's picture, stayed blank on the screen until the page itself
    // changed. The settings go in with the view: changed on a view already
    // made, the drawing policy makes WebKit set its page up again under way,
    // and views that share a web process must not differ in it.
    lumbra::platform::GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    lumbra::ui::ApplyRendererPolicy(settings.get());
    // Every view shares the first live view's web process: a program shows a
    // few pages of its own, and each further process would cost the start of
    // a whole script engine.
    GtkWidget* widget = nullptr;
    // views.begin() is the live view with the lowest id, since std::map is ordered. Only the very
    // first view names the context directly.
    if (!engine.views.empty()) {
        widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view",
                                         engine.views.begin()->second->view, "user-content-manager",
                                         data->scripts, "settings", settings.get(), nullptr));
    } else {
        widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine.context,
                                         "user-content-manager", data->scripts, "settings",
                                         settings.get(), nullptr));
    }
    // The floating reference is sunk, so the record owns one strong reference, which
    // wkeDestroyWebView releases.
    data->view = WEBKIT_WEB_VIEW(g_object_ref_sink(widget));
    lumbra::web::NameViewAfterItsPage(data->view);
    // From here on, the record is owned through the engine's map and freed only by
    // wkeDestroyWebView.
    wkeWebViewData* raw = data.release();
    engine.views[raw->id] = raw;

    // Every handler gets the record as its user data; wkeDestroyWebView disconnects them all by
    // that pointer.
    g_signal_connect(raw->view, "notify::title", G_CALLBACK(OnTitle), raw);
    g_signal_connect(raw->view, "notify::uri", G_CALLBACK(OnUri), raw);
    g_signal_connect(raw->view, "script-dialog", G_CALLBACK(OnScriptDialog), raw);
    g_signal_connect(raw->view, "decide-policy", G_CALLBACK(OnDecidePolicy), raw);
    g_signal_connect(raw->view, "create", G_CALLBACK(OnCreate), raw);
    g_signal_connect(raw->view, "load-failed", G_CALLBACK(OnLoadFailed), raw);
    g_signal_connect(raw->view, "load-changed", G_CALLBACK(OnLoadChanged), raw);
    const std::string ready_signal =
        std::string("script-message-received::") + kDocumentReadyMessage;
    g_signal_connect(raw->scripts, ready_signal.c_str(), G_CALLBACK(OnDocumentReady), raw);
    // Registering the handler creates the messageHandlers entry the document-ready script posts
    // to.
    webkit_user_content_manager_register_script_message_handler(raw->scripts,
                                                                kDocumentReadyMessage);
    // A new view starts without natives; they come only with a response for its own page.
    InstallPageScripts(*raw, false);
    return raw;
}

WKE_EXPORT void wkeDestroyWebView(wkeWebView webView) {
    if (webView == nullptr) {
        return;
    }
    // Erasing from the map first makes late async answers and FindView(id) miss this view.
    // Disconnecting the handlers before the widget is destroyed keeps them from seeing a freed
    // record.
    std::unique_ptr<wkeWebViewData> data(webView);
    TheEngine().views.erase(data->id);
    g_signal_handlers_disconnect_by_data(data->view, data.get());
    g_signal_handlers_disconnect_by_data(data->scripts, data.get());
    webkit_user_content_manager_unregister_script_message_handler(data->scripts,
                                                                  kDocumentReadyMessage);
    gtk_widget_destroy(GTK_WIDGET(data->view));
    g_object_unref(data->view);
    g_object_unref(data->scripts);
}

WKE_EXPORT void* wkeGetHostWidget(wkeWebView webView) {
    return webView != nullptr ? GTK_WIDGET(webView->view) : nullptr;
}

WKE_EXPORT void wkeLoadURL(wkeWebView webView, const utf8* url) {
    if (webView != nullptr && url != nullptr) {
        webkit_web_view_load_uri(webView->view, url);
        // WebKit's own writing of the address (escapes, separators), as the
        // documents of this load will carry it.
        webView->own_page = DocumentAddress(webkit_web_view_get_uri(webView->view));
    }
}

WKE_EXPORT void wkeReload(wkeWebView webView) {
    if (webView != nullptr) {
        webkit_web_view_reload(webView->view);
    }
}

WKE_EXPORT void wkeStopLoading(wkeWebView webView) {
    if (webView != nullptr) {
        webkit_web_view_stop_loading(webView->view);
    }
}

WKE_EXPORT const utf8* wkeGetURL(wkeWebView webView) {
    if (webView == nullptr) {
        return "";
    }
    // The returned pointer stays valid until the next wkeGetURL or OnUri, or the view's
    // destruction.
    const char* uri = webkit_web_view_get_uri(webView->view);
    webView->url = uri != nullptr ? uri : "";
    return webView->url.c_str();
}

WKE_EXPORT const utf8* wkeGetTitle(wkeWebView webView) {
    if (webView == nullptr) {
        return "";
    }
    const char* title = webkit_web_view_get_title(webView->view);
    webView->title = title != nullptr ? title : "";
    return webView->title.c_str();
}

WKE_EXPORT void wkeSetZoomFactor(wkeWebView webView, float factor) {
    // The factor is passed straight through as WebKit's zoom level; zero and negative values are
    // ignored.
    if (webView != nullptr && factor > 0) {
        webkit_web_view_set_zoom_level(webView->view, factor);
    }
}

WKE_EXPORT float wkeGetZoomFactor(wkeWebView webView) {
    return webView != nullptr ? static_cast<float>(webkit_web_view_get_zoom_level(webView->view))
                              : 1.0f;
}

// Runs the script without waiting and discards its result, so undefined is always returned.
WKE_EXPORT jsValue wkeRunJS(wkeWebView webView, const utf8* script) {
    if (webView != nullptr && script != nullptr) {
        webkit_web_view_evaluate_javascript(webView->view, script, -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    }
    return jsUndefined();
}

WKE_EXPORT void wkeEvalScript(wkeWebView webView, const utf8* functionBody,
                              wkeScriptResultCallback callback, void* param) {
    if (webView == nullptr || functionBody == nullptr) {
        return;
    }
    // The request is freed in OnEvalDone. The callback gets success and text, or failure and the
    // error message.
    auto* request = new EvalRequest{webView->id, callback, param};
    webkit_web_view_call_async_javascript_function(webView->view, functionBody, -1, nullptr,
                                                   nullptr, nullptr, nullptr, OnEvalDone, request);
}

WKE_EXPORT void wkeSetUserKeyValue(wkeWebView webView, const char* key, void* value) {
    if (webView != nullptr && key != nullptr) {
        // The key is copied into the map; the value pointer is stored but never owned or freed.
        webView->user_values[key] = value;
    }
}

WKE_EXPORT void* wkeGetUserKeyValue(wkeWebView webView, const char* key) {
    if (webView == nullptr || key == nullptr) {
        return nullptr;
    }
    const auto it = webView->user_values.find(key);
    return it == webView->user_values.end() ? nullptr : it->second;
}

// Stores a callback and its parameter together; passing a null callback turns that event off.
#define LUMBRA_WKE_SETTER(Name, Type, member)                              \
    WKE_EXPORT void Name(wkeWebView webView, Type callback, void* param) { \
        if (webView != nullptr) {                                          \
            webView->callbacks.member = callback;                          \
            webView->callbacks.member##_param = param;                     \
        }                                                                  \
    }
LUMBRA_WKE_SETTER(wkeOnTitleChanged, wkeTitleChangedCallback, title)
LUMBRA_WKE_SETTER(wkeOnURLChanged, wkeURLChangedCallback, url)
LUMBRA_WKE_SETTER(wkeOnAlertBox, wkeAlertBoxCallback, alert)
LUMBRA_WKE_SETTER(wkeOnNavigation, wkeNavigationCallback, navigation)
LUMBRA_WKE_SETTER(wkeOnCreateView, wkeCreateViewCallback, create_view)
LUMBRA_WKE_SETTER(wkeOnDocumentReady, wkeDocumentReadyCallback, document_ready)
LUMBRA_WKE_SETTER(wkeOnLoadingFinish, wkeLoadingFinishCallback, loading_finish)
LUMBRA_WKE_SETTER(wkeOnDownload, wkeDownloadCallback, download)
#undef LUMBRA_WKE_SETTER

WKE_EXPORT const utf8* wkeGetString(const wkeString string) {
    return string != nullptr ? string->text.c_str() : "";
}

WKE_EXPORT const wchar_t* wkeGetStringW(const wkeString string) {
    if (string == nullptr) {
        return L"";
    }
    // The wide text is built once and cached. Invalid UTF-8 makes g_utf8_to_ucs4 return null,
    // which leaves an empty wide string, and that result is cached too.
    if (!string->has_wide) {
        gunichar* wide = g_utf8_to_ucs4(string->text.c_str(), -1, nullptr, nullptr, nullptr);
        if (wide != nullptr) {
            for (gunichar* c = wide; *c != 0; ++c) {
                // Each code point is stored as one wchar_t, so a code point above the range of
                // wchar_t does not fit a single element.
                string->wide.push_back(static_cast<wchar_t>(*c));
            }
            g_free(wide);
        }
        string->has_wide = true;
    }
    return string->wide.c_str();
}
