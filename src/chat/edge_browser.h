#pragma once
// The window layer of the chat window's browser: finds the browser control
// "ie" of the layout, configures each new browser (kept to the gateway's
// origin, certificate rule, plain HTTP allowed, no default context menu, the
// script object "NativeObj"), shows page 1 of the tab layout "step" after a
// successful navigation and page 2 after a failed one, and answers the
// page's message protocol (web_message.h).
//
// The browser belongs to the gateway: its page bridge (web messages both
// ways, NativeObj) answers only the top document of the exact origin of the
// home page, and a top-level document of any other origin is refused and
// opened in the user's browser instead, without the token. A navigation
// that was cancelled (refused, or replaced by a newer one) leaves the page
// shown as it was. A browser runtime that cannot keep to one origin gets no
// bridge at all.
//
// Also the choice of the browser runtime at start-up: the private runtime of
// the data folder when its engine library is there, else the installed one,
// probed before any window exists.

#include <memory>
#include <string>

#include "app/app_context.h"
#include "app/base_window.h"
#include "ui/controls.h"
#include "web/webview2/control/webview2_control.h"

namespace lumbra::chat {

inline constexpr char kBrowserControlName[] = "ie";
inline constexpr char kStepTabName[] = "step";
inline constexpr int kPageLoading = 0;
inline constexpr int kPageChat = 1;
inline constexpr int kPageUnavailable = 2;
inline constexpr int kPageGaveUp = 3;

class EdgeBrowser : public app::MyBaseWindow {
  public:
    EdgeBrowser() = default;

    // Finds the browser control (null when the layout has none).
    std::intptr_t OnCreate(ui::Message& message, bool& handled) override;
    std::unique_ptr<ui::Control> CreateControl(std::string_view class_name) override;
    // The browser's notifications; the window's own go to the base.
    void Notify(ui::TNotify& notify) override;

    // Navigates the browser to its home page (nothing without a browser).
    void GoHome();
    ui::CWebview2UI* browser() const { return browser_; }

  protected:
    // The address whose origin the bridge serves, asked when the browser is
    // made: its home page unless the window knows the page before the
    // browser is sent there.
    virtual std::string BridgeAddress() const;
    // The page asks the window to say `text` to screen readers.
    virtual void OnPageAnnouncement(const std::string& /*text*/) {}
    // The page asks the window to open its settings.
    virtual void OnPageOpenSettings() {}

    ui::CWebview2UI* browser_ = nullptr;

  private:
    void OnBrowserCreated();
    void OnNavigationCompleted(ui::TNotify& notify);
    void OnWebMessage(ui::TNotify& notify);
    void OnForeignNavigation(ui::TNotify& notify);

    bool bridge_locked_ = false;  // the browser keeps to the gateway's origin
};

// Start-up: the runtime folder to use (the private one when its engine
// library is there, else the installed one), probed through the plug-in. On
// success with the private runtime, later browser controls use its folder.
// The probe's environment arrives later and is dropped; a failure it reports
// then is logged ("Init Edge failed: code=%d").
bool ChooseAndProbeRuntime(const app::AppContext& context);

// The failure box of a browser call that failed while a notification was
// handled: a plain message box without caption naming the place and the
// code ("0x" and 8 hexadecimal digits).
void ShowBrowserCallFailure(const std::string& place, lumbra::webview2::HRESULT result);

}  // namespace lumbra::chat
