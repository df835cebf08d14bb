#pragma once
// The UI library's browser control of the plug-in wovenweb2.so, layout class
// "WebView2": one browser of the runtime filling the control, reporting to
// its window as notifications.
//
// The plug-in is loaded by name at run time (LoadWebView2Plugin); until it
// is, controls stay empty. A control starts its browser when it is first
// shown: environment (for the browser folder set for the class), then
// browser, then the notification "OnWebView2Created", then its home page.
//
// Notifications (type; wParam the browser, an ICoreWebView2*; lParam the
// event's arguments; both valid only during the notification):
//   "OnWebView2Created"         lParam: the ICoreWebView2Controller*
//   "NavigationStarting"        ICoreWebView2NavigationStartingEventArgs*
//   "NavigationCompleted"       ICoreWebView2NavigationCompletedEventArgs*
//   "FrameNavigationCompleted"  ICoreWebView2NavigationCompletedEventArgs*
//   "WebMessageReceived"        ICoreWebView2WebMessageReceivedEventArgs*
//   "ForeignNavigationRefused"  ICoreWebView2ForeignNavigationEventArgs*
//                               (only for a browser locked to an origin)
//
// The control is also a web::WebViewHost; its listener hears navigations,
// finished loads and page messages before the window's notification.

#include <functional>
#include <memory>
#include <string>

#include "ui/controls.h"
#include "web/host/web_view_host.h"
#include "web/webview2/api/com_support.h"

namespace lumbra::ui {

inline constexpr char kWebView2ControlClass[] = "WebView2";

// Loads the plug-in and resolves its loader entry. False when the file does
// not load or is no plug-in; the process's binding is then unchanged.
bool LoadWebView2Plugin(const std::string& path);
bool WebView2PluginLoaded();
// The plug-in's CreateCoreWebView2EnvironmentWithOptions, or null.
lumbra::webview2::CreateCoreWebView2EnvironmentWithOptionsFunction WebView2Loader();

class CWebview2UI : public HostControl, public web::WebViewHost {
  public:
    explicit CWebview2UI(Window* owner);
    ~CWebview2UI() override;

    // web::WebViewHost
    bool CreateView() override { return web_view_ || CreateBrowser(); }
    bool ViewReady() const override { return static_cast<bool>(web_view_); }
    bool Load(const std::string& url) override { return Navigate(url); }
    void Run(const std::string& script) override { ExecuteScript(script); }
    void Post(const std::string& json) override;
    void Listen(web::WebViewListener* listener) override { listener_ = listener; }

    // Every control that creates its browser afterwards uses this runtime
    // folder; empty means the installed runtime.
    static void SetBrowserExecutableFolder(std::string folder);
    static std::string GetBrowserExecutableFolder();

    // Remembered; opened once the browser exists, and by GotoHomePage.
    void SetHomepage(std::string url);
    const std::string& GetHomepage() const { return homepage_; }
    void GotoHomePage();
    bool Navigate(const std::string& url);

    // Null until the browser exists.
    lumbra::webview2::ICoreWebView2* GetWebView2() const { return web_view_.get(); }
    lumbra::webview2::ICoreWebView2Controller* GetWebView2Controller() const {
        return controller_.get();
    }
    lumbra::webview2::ICoreWebView2Environment* GetGetWebView2Env() const {
        return environment_.get();
    }

    using ScriptDone =
        std::function<void(lumbra::webview2::HRESULT result, const std::string& json)>;
    // Runs the script in the page; `done` may be empty.
    void ExecuteScript(const std::string& script, ScriptDone done = {});

    // Keeps the browser to the origin of `address` (see
    // ICoreWebView2OriginLock): the page bridge only for top documents of
    // that origin, top documents of others refused. False, and the browser
    // unchanged, without a browser, when its runtime cannot lock, or when
    // the address has no origin.
    bool LockToOrigin(const std::string& address);

    // On (the default): only https addresses are opened.
    void SetMustHttps(bool must_https) { must_https_ = must_https; }
    bool GetMustHttps() const { return must_https_; }
    void SetContextMenusEnabled(bool enabled);

    // Starts the browser now rather than when the control is first shown.
    // False when no plug-in is loaded or the runtime refused at once.
    bool CreateBrowser();
    // The runtime's answer when it refused, or the asynchronous failure of
    // the environment or the browser; S_OK otherwise.
    lumbra::webview2::HRESULT LastError() const { return last_error_; }

  private:
    void OnEnvironment(lumbra::webview2::HRESULT result,
                       lumbra::webview2::ICoreWebView2Environment* environment);
    void OnController(lumbra::webview2::HRESULT result,
                      lumbra::webview2::ICoreWebView2Controller* controller);
    void Notify(const char* type, lumbra::webview2::IUnknown* args);
    void Detach();

    // Shared with the runtime's pending completions, which find it null once
    // the control is gone.
    std::shared_ptr<CWebview2UI*> self_;
    lumbra::webview2::ComPtr<lumbra::webview2::ICoreWebView2Environment> environment_;
    lumbra::webview2::ComPtr<lumbra::webview2::ICoreWebView2Controller> controller_;
    lumbra::webview2::ComPtr<lumbra::webview2::ICoreWebView2> web_view_;
    web::WebViewListener* listener_ = nullptr;
    std::string homepage_;
    bool must_https_ = true;
    bool context_menus_ = true;
    bool started_ = false;
    lumbra::webview2::HRESULT last_error_ = lumbra::webview2::S_OK;
};

}  // namespace lumbra::ui
