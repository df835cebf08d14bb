/*
 * Connects one engine view to one control. EnsureView makes the view on first use through the
 * process's Wke binding, stores the control under a user key and registers static handlers with
 * the control as their parameter; each handler forwards to the control's IWkeCallback, and
 * navigation and load results go to its WebViewListener first. Page calls to wkeSendToNative reach
 * SendToNative, which finds the control again through the user key. When the widget is destroyed,
 * the callback and listener are cleared and the handlers are unhooked; the destructor unhooks
 * again and destroys the view.
 */
#include "web/wke/control/wke_webkit.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>

#include "web/wke/control/wke_engine.h"

namespace lumbra::ui {
namespace {

// The user value under which a view names its control.
constexpr char kControlKey[] = "lumbra.ui.control";

CWkeWebkitUI* ControlOf(wkeWebView view) {
    const WkeEntryPoints& wke = Wke();
    // Also null once DetachCallbacks has cleared the key, so late engine calls find no control.
    if (view == nullptr || wke.wkeGetUserKeyValue == nullptr) {
        return nullptr;
    }
    return static_cast<CWkeWebkitUI*>(wke.wkeGetUserKeyValue(view, kControlKey));
}

IWkeCallback* CallbackOf(void* param) {
    // `param` is the control registered in EnsureView; its callback is null before SetWkeCallback
    // and after the widget is destroyed.
    return param != nullptr ? static_cast<CWkeWebkitUI*>(param)->GetWkeCallback() : nullptr;
}

std::string Text(const wkeString string) {
    const WkeEntryPoints& wke = Wke();
    const char* text = wke.wkeGetString != nullptr ? wke.wkeGetString(string) : nullptr;
    // A null engine string or a missing wkeGetString gives an empty text, never a null pointer.
    return text != nullptr ? text : "";
}

void OnTitle(wkeWebView, void* param, const wkeString title) {
    if (IWkeCallback* callback = CallbackOf(param)) {
        callback->OnWkeTitleChange(static_cast<CWkeWebkitUI*>(param), Text(title));
    }
}

void OnUrl(wkeWebView, void* param, const wkeString url) {
    if (IWkeCallback* callback = CallbackOf(param)) {
        callback->OnWkeUrlChange(static_cast<CWkeWebkitUI*>(param), Text(url));
    }
}

void OnAlert(wkeWebView, void* param, const wkeString message) {
    if (IWkeCallback* callback = CallbackOf(param)) {
        callback->OnWkeAlertBox(static_cast<CWkeWebkitUI*>(param), Text(message));
    }
}

bool OnNavigation(wkeWebView, void* param, wkeNavigationType type, wkeString url) {
    auto* control = static_cast<CWkeWebkitUI*>(param);
    web::WebViewListener* listener = control != nullptr ? control->listener() : nullptr;
    // The listener decides first: a refusal stops the navigation before the IWkeCallback is asked.
    if (listener != nullptr && !listener->OnNavigationStarting(Text(url))) {
        return false;
    }
    IWkeCallback* callback = CallbackOf(param);
    // With no callback the navigation is allowed.
    return callback == nullptr || callback->OnWkeNavigation(control, type, Text(url));
}

wkeWebView OnCreateView(wkeWebView, void* param, wkeNavigationType type, const wkeString url,
                        const wkeWindowFeatures*) {
    IWkeCallback* callback = CallbackOf(param);
    // The engine's url string is passed on unread; without a callback no window is made.
    return callback != nullptr
               ? callback->OnWkeCreateView(static_cast<CWkeWebkitUI*>(param), type, url)
               : nullptr;
}

void OnDocumentReady(wkeWebView, void* param) {
    if (IWkeCallback* callback = CallbackOf(param)) {
        callback->OnWkeDocumentReady(static_cast<CWkeWebkitUI*>(param));
    }
}

void OnLoadingFinish(wkeWebView, void* param, const wkeString url, wkeLoadingResult result,
                     const wkeString reason) {
    auto* control = static_cast<CWkeWebkitUI*>(param);
    if (web::WebViewListener* listener = control != nullptr ? control->listener() : nullptr) {
        // Any result other than succeeded or failed is reported as Cancelled.
        listener->OnLoadFinished(Text(url),
                                 result == WKE_LOADING_SUCCEEDED ? web::LoadResult::Succeeded
                                 : result == WKE_LOADING_FAILED  ? web::LoadResult::Failed
                                                                 : web::LoadResult::Cancelled);
    }
    if (IWkeCallback* callback = CallbackOf(param)) {
        callback->OnWkeLoadingFinish(static_cast<CWkeWebkitUI*>(param), Text(url), result,
                                     Text(reason));
    }
}

bool OnDownload(wkeWebView, void* param, const char* url) {
    IWkeCallback* callback = CallbackOf(param);
    // Without a callback the response is dropped; a null url becomes an empty text.
    return callback != nullptr &&
           callback->OnWkeDownload(static_cast<CWkeWebkitUI*>(param), url != nullptr ? url : "");
}

// The script-to-native channel: wkeSendToNative(method, content).
jsValue SendToNative(jsExecState es) {
    const WkeEntryPoints& wke = Wke();
    // This handler is bound with no control parameter, so the calling view's user key is the only
    // way back to the control.
    CWkeWebkitUI* control = ControlOf(wke.jsGetWebView(es));
    const std::string method = wke.jsToString(es, wke.jsArg(es, 0));
    const std::string content = wke.jsToString(es, wke.jsArg(es, 1));
    web::WebViewListener* listener = control != nullptr ? control->listener() : nullptr;
    // Only "postMessage" with a listener set goes to the listener; without a listener it falls
    // through to the IWkeCallback like any other method.
    if (listener != nullptr && method == kPageMessageMethod) {
        listener->OnPageMessage(content);
        return wke.jsString(es, "");
    }
    IWkeCallback* callback = control != nullptr ? control->GetWkeCallback() : nullptr;
    if (callback == nullptr) {
        return wke.jsString(es, "");
    }
    std::string answer;
    try {
        answer = callback->OnWkeJsToNative(control, method, content);
    } catch (...) {
        answer.clear();  // nothing of a failure reaches the page
    }
    // Every path answers the page with a string, empty when nobody handled the call.
    return wke.jsString(es, answer.c_str());
}

}  // namespace

// ---------------------------------------------------------------- IWkeCallback

void IWkeCallback::OnWkeTitleChange(CWkeWebkitUI*, const std::string&) {}
void IWkeCallback::OnWkeUrlChange(CWkeWebkitUI*, const std::string&) {}
void IWkeCallback::OnWkeAlertBox(CWkeWebkitUI*, const std::string&) {}
bool IWkeCallback::OnWkeNavigation(CWkeWebkitUI*, wkeNavigationType, const std::string&) {
    return true;
}
wkeWebView IWkeCallback::OnWkeCreateView(CWkeWebkitUI*, wkeNavigationType, wkeString) {
    return nullptr;
}
void IWkeCallback::OnWkeDocumentReady(CWkeWebkitUI*) {}
void IWkeCallback::OnWkeLoadingFinish(CWkeWebkitUI*, const std::string&, wkeLoadingResult,
                                      const std::string&) {}
std::string IWkeCallback::OnWkeJsToNative(CWkeWebkitUI*, const std::string&, const std::string&) {
    return {};
}
bool IWkeCallback::OnWkeDownload(CWkeWebkitUI*, const std::string&) {
    return false;
}

// ---------------------------------------------------------------- CWkeWebkitUI

CWkeWebkitUI::CWkeWebkitUI(Window* owner) : HostControl(owner, kWkeControlClass) {
    // The window destroys its widgets before it deletes its controls; from
    // then on nothing of the engine may call back into the window.
    g_signal_connect(widget(), "destroy", G_CALLBACK(OnWidgetDestroyed), this);
}

// Handlers are removed before the view is destroyed, so nothing the engine does during destruction
// reaches this half-destroyed control.
CWkeWebkitUI::~CWkeWebkitUI() {
    const WkeEntryPoints& wke = Wke();
    if (view_ != nullptr && wke.wkeDestroyWebView != nullptr) {
        DetachCallbacks();
        wke.wkeDestroyWebView(view_);
    }
}

void CWkeWebkitUI::OnWidgetDestroyed(GtkWidget*, CWkeWebkitUI* self) {
    // view_ is kept, so the destructor still destroys the view; after this, handlers see no
    // callback or listener and ControlOf finds nothing.
    self->callback_ = nullptr;
    self->listener_ = nullptr;
    self->DetachCallbacks();
}

void CWkeWebkitUI::DetachCallbacks() {
    const WkeEntryPoints& wke = Wke();
    if (view_ == nullptr) {
        return;
    }
    // The key is cleared first so SendToNative and OnScriptDone can no longer reach this control.
    if (wke.wkeSetUserKeyValue != nullptr) {
        wke.wkeSetUserKeyValue(view_, kControlKey, nullptr);
    }
#define LUMBRA_DETACH(setter)                \
    if (wke.setter != nullptr) {             \
        wke.setter(view_, nullptr, nullptr); \
    }
    LUMBRA_DETACH(wkeOnTitleChanged)
    LUMBRA_DETACH(wkeOnURLChanged)
    LUMBRA_DETACH(wkeOnAlertBox)
    LUMBRA_DETACH(wkeOnNavigation)
    LUMBRA_DETACH(wkeOnCreateView)
    LUMBRA_DETACH(wkeOnDocumentReady)
    LUMBRA_DETACH(wkeOnLoadingFinish)
    LUMBRA_DETACH(wkeOnDownload)
#undef LUMBRA_DETACH
}

bool CWkeWebkitUI::EnsureView() {
    if (view_ != nullptr) {
        return true;
    }
    const WkeEntryPoints& wke = Wke();
    // Both entries are required because the view is useless without a widget to put in the
    // control; on any failure view_ stays null and the next call tries again.
    if (wke.wkeCreateWebView == nullptr || wke.wkeGetHostWidget == nullptr) {
        return false;
    }
    view_ = wke.wkeCreateWebView();
    if (view_ == nullptr) {
        return false;
    }
    if (wke.wkeSetUserKeyValue != nullptr) {
        // The key lets SendToNative and OnScriptDone, which get no control parameter, find this
        // control from the view.
        wke.wkeSetUserKeyValue(view_, kControlKey, this);
    }
#define LUMBRA_ATTACH(setter, function)    \
    if (wke.setter != nullptr) {           \
        wke.setter(view_, function, this); \
    }
    LUMBRA_ATTACH(wkeOnTitleChanged, OnTitle)
    LUMBRA_ATTACH(wkeOnURLChanged, OnUrl)
    LUMBRA_ATTACH(wkeOnAlertBox, OnAlert)
    LUMBRA_ATTACH(wkeOnNavigation, OnNavigation)
    LUMBRA_ATTACH(wkeOnCreateView, OnCreateView)
    LUMBRA_ATTACH(wkeOnDocumentReady, OnDocumentReady)
    LUMBRA_ATTACH(wkeOnLoadingFinish, OnLoadingFinish)
    LUMBRA_ATTACH(wkeOnDownload, OnDownload)
#undef LUMBRA_ATTACH
    // Binding the channel again only replaces it with itself.
    if (wke.jsBindFunction != nullptr) {
        // The function is global and takes two arguments; each new view binds the same handler
        // again.
        wke.jsBindFunction(kScriptToNativeFunction, &SendToNative, 2);
    }
    if (zoom_set_ && wke.wkeSetZoomFactor != nullptr) {
        // A zoom set before the view existed is applied now.
        wke.wkeSetZoomFactor(view_, static_cast<float>(zoom_));
    }
    SetContent(static_cast<GtkWidget*>(wke.wkeGetHostWidget(view_)));
    return true;
}

bool CWkeWebkitUI::Navigate(const std::string& url) {
    // Creates the view on first use, unlike Reload and TakeFocus, which do nothing without one.
    if (!EnsureView() || Wke().wkeLoadURL == nullptr) {
        return false;
    }
    Wke().wkeLoadURL(view_, url.c_str());
    return true;
}

void CWkeWebkitUI::Reload() {
    if (view_ != nullptr && Wke().wkeReload != nullptr) {
        Wke().wkeReload(view_);
    }
}

void CWkeWebkitUI::ExecuteJS(const std::string& script) {
    if (EnsureView() && Wke().wkeRunJS != nullptr) {
        Wke().wkeRunJS(view_, script.c_str());
    }
}

void CWkeWebkitUI::Post(const std::string& json) {
    // The text is checked as JSON here and enters the script only as a quoted
    // string, parsed again in the page.
    Json::Value value;
    Json::CharReaderBuilder reader;
    std::string errors;
    const std::unique_ptr<Json::CharReader> parser(reader.newCharReader());
    // Text that is not valid JSON is dropped without any report.
    if (!parser->parse(json.data(), json.data() + json.size(), &value, &errors)) {
        return;
    }
    Json::StreamWriterBuilder writer;
    writer["emitUTF8"] = true;
    ExecuteJS("window.dispatchEvent(new MessageEvent(\"message\", {data: JSON.parse(" +
              Json::writeString(writer, Json::Value(json)) + ")}));");
}

void CWkeWebkitUI::RunScript(const std::string& function_body, ScriptResult done) {
    if (!EnsureView() || Wke().wkeEvalScript == nullptr) {
        if (done) {
            done(false, "no page engine");
        }
        return;
    }
    // Ids start at 1 and grow; the id travels to the engine as the void* parameter and comes back
    // in OnScriptDone.
    const std::uint64_t id = next_script_++;
    scripts_[id] = std::move(done);
    Wke().wkeEvalScript(view_, function_body.c_str(), &CWkeWebkitUI::OnScriptDone,
                        reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)));
}

void CWkeWebkitUI::OnScriptDone(wkeWebView view, void* param, bool ok, const utf8* text) {
    // A view whose key was cleared finds no control, so `done` is never called after the control
    // has detached.
    CWkeWebkitUI* self = ControlOf(view);
    if (self == nullptr) {
        return;
    }
    const auto it = self->scripts_.find(reinterpret_cast<std::uintptr_t>(param));
    if (it == self->scripts_.end()) {
        return;
    }
    // The entry is moved out and erased before the call, so `done` may start another RunScript
    // without disturbing the map; an unknown id is ignored.
    ScriptResult done = std::move(it->second);
    self->scripts_.erase(it);
    if (done) {
        done(ok, text != nullptr ? text : "");
    }
}

void CWkeWebkitUI::SetZoomFactor(double factor) {
    // The factor is kept even without a view so that EnsureView can apply it later.
    zoom_ = factor;
    zoom_set_ = true;
    if (view_ != nullptr && Wke().wkeSetZoomFactor != nullptr) {
        Wke().wkeSetZoomFactor(view_, static_cast<float>(factor));
    }
}

void CWkeWebkitUI::TakeFocus() {
    if (view_ != nullptr && Wke().wkeGetHostWidget != nullptr) {
        gtk_widget_grab_focus(static_cast<GtkWidget*>(Wke().wkeGetHostWidget(view_)));
    }
}

double CWkeWebkitUI::GetZoomFactor() const {
    if (view_ != nullptr && Wke().wkeGetZoomFactor != nullptr) {
        return Wke().wkeGetZoomFactor(view_);
    }
    // Without a view this is the last value set, or 1.0 if none was set.
    return zoom_set_ ? zoom_ : 1.0;
}

std::string CWkeWebkitUI::GetUrl() const {
    if (view_ == nullptr || Wke().wkeGetURL == nullptr) {
        return {};
    }
    const char* url = Wke().wkeGetURL(view_);
    // A null URL from the engine becomes an empty text.
    return url != nullptr ? url : "";
}

}  // namespace lumbra::ui
