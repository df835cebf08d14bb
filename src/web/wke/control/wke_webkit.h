#pragma once
// The UI library's web-view control, layout class "WkeWebkit2": one view of
// the page engine (ui/wke_engine.h) filling the control, reporting to an
// IWkeCallback.
//
// Script-to-native channel. Every page shown in the control has the global
// function
//
//     wkeSendToNative(method, content)
//
// taking two texts. The call is synchronous: it runs
// IWkeCallback::OnWkeJsToNative on the UI thread and returns its text to the
// script.
//
// The engine view is made on first use (Navigate, RunScript, ...), so a
// layout can be built before the engine is bound.
//
// The control is also a web::WebViewHost: its page sends a message with
// wkeSendToNative("postMessage", text), which goes to the listener and not to
// the IWkeCallback.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "ui/controls.h"
#include "web/host/web_view_host.h"
#include "web/wke/wke_api.h"

namespace lumbra::ui {

inline constexpr char kWkeControlClass[] = "WkeWebkit2";
inline constexpr char kScriptToNativeFunction[] = "wkeSendToNative";
inline constexpr char kPageMessageMethod[] = "postMessage";

class CWkeWebkitUI;

// What a web-view control reports, in this order of slots. Each slot has the
// library's default behaviour.
class IWkeCallback {
  public:
    virtual ~IWkeCallback() = default;
    virtual void OnWkeTitleChange(CWkeWebkitUI* view, const std::string& title);
    virtual void OnWkeUrlChange(CWkeWebkitUI* view, const std::string& url);
    // The page's alert(); the page goes on when this returns. Default: nothing.
    virtual void OnWkeAlertBox(CWkeWebkitUI* view, const std::string& message);
    // A main-frame navigation is about to start; false refuses it. Default: allow.
    virtual bool OnWkeNavigation(CWkeWebkitUI* view, wkeNavigationType type,
                                 const std::string& url);
    // A page asks for a new window. `url` is the engine's string (read it with
    // wkeGetString or wkeGetStringW). A returned view loads the address; null
    // (the default) opens nothing.
    virtual wkeWebView OnWkeCreateView(CWkeWebkitUI* view, wkeNavigationType type, wkeString url);
    // The document has been parsed. Default: nothing.
    virtual void OnWkeDocumentReady(CWkeWebkitUI* view);
    // A main-frame load ended with 0 (succeeded), 1 (failed) or 2 (cancelled).
    virtual void OnWkeLoadingFinish(CWkeWebkitUI* view, const std::string& url,
                                    wkeLoadingResult result, const std::string& failed_reason);
    // The page called wkeSendToNative; the returned text is its result.
    // Default: empty text.
    virtual std::string OnWkeJsToNative(CWkeWebkitUI* view, const std::string& method,
                                        const std::string& content);
    // A response the view cannot show. True: taken. Default: dropped.
    virtual bool OnWkeDownload(CWkeWebkitUI* view, const std::string& url);
};

class CWkeWebkitUI : public HostControl, public web::WebViewHost {
  public:
    explicit CWkeWebkitUI(Window* owner);
    ~CWkeWebkitUI() override;

    // web::WebViewHost
    bool CreateView() override { return EnsureView(); }
    bool ViewReady() const override { return view_ != nullptr; }
    bool Load(const std::string& url) override { return Navigate(url); }
    void Run(const std::string& script) override { ExecuteJS(script); }
    void Post(const std::string& json) override;
    void Listen(web::WebViewListener* listener) override { listener_ = listener; }
    web::WebViewListener* listener() const { return listener_; }

    void SetWkeCallback(IWkeCallback* callback) { callback_ = callback; }
    IWkeCallback* GetWkeCallback() const { return callback_; }

    // False while no engine is bound (nothing happens then).
    bool Navigate(const std::string& url);
    void Reload();
    // Runs the script in the page without waiting for it.
    void ExecuteJS(const std::string& script);

    using ScriptResult = std::function<void(bool ok, const std::string& text)>;
    // Runs `function_body` as the body of an async function in the page;
    // `done` gets the settled value (a text as it is, any other value as
    // JSON, undefined as empty) or, with ok false, the error. `done` is not
    // called once the control is gone.
    void RunScript(const std::string& function_body, ScriptResult done);

    void SetZoomFactor(double factor);
    // Gives the page the keyboard focus (it keeps the element it focused).
    void TakeFocus();
    double GetZoomFactor() const;
    std::string GetUrl() const;
    wkeWebView GetWebView() const { return view_; }

  private:
    bool EnsureView();
    void DetachCallbacks();
    static void OnWidgetDestroyed(GtkWidget*, CWkeWebkitUI* self);
    static void OnScriptDone(wkeWebView view, void* param, bool ok, const utf8* text);

    wkeWebView view_ = nullptr;
    IWkeCallback* callback_ = nullptr;
    web::WebViewListener* listener_ = nullptr;
    double zoom_ = 1.0;
    bool zoom_set_ = false;
    std::uint64_t next_script_ = 1;
    std::map<std::uint64_t, ScriptResult> scripts_;
};

}  // namespace lumbra::ui
