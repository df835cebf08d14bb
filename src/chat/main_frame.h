#pragma once
// Parlette's main window: a title bar of its own (title label, refresh,
// menu, minimise, maximise/restore and close buttons) over the tab layout
// "step" (page 0 while connecting, page 1 the gateway's web chat in the
// browser "ie", page 2 when the gateway does not answer, with its own
// refresh button). It lives on the heap and deletes itself when its window
// is destroyed; its end ends the message loop. Closing it never stops the
// gateway; where the user keeps the assistant in the background, closing
// only hides it (background_companion.h).
//
// The home page's address carries the gateway's token, so the browser is
// sent there (when it is made, on the gateway's return, on refresh) only
// while the current user's program listens on its port; otherwise page 2
// shows and nothing is requested.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/language_switch_ui.h"
#include "app/window_classes.h"
#include "chat/background_companion.h"
#include "chat/edge_browser.h"
#include "ipc/local_request_server.h"
#include "ipc/single_instance.h"
#include "ui/menu.h"

namespace lumbra::chat {

inline constexpr const char* kChatWindowClass = app::kParletteWindowClass;
inline constexpr int kChatWindowWidth = 800;
inline constexpr int kChatWindowHeight = 600;

// A load of the chat that has not ended after this long is started again,
// each further time after twice as long.
inline constexpr std::chrono::seconds kLoadStallLimit{20};

class CMainFrame : public EdgeBrowser {
  public:
    CMainFrame() = default;
    ~CMainFrame() override;

    std::string GetWindowClassName() const override { return kChatWindowClass; }
    std::string GetSkinFile() const override { return "skin.xml"; }
    void OnFinalMessage(ui::WindowHandle handle) override;
    std::intptr_t OnClose(ui::Message& message, bool& handled) override;
    std::intptr_t OnSysCommand(ui::Message& message, bool& handled) override;
    std::intptr_t OnCreate(ui::Message& message, bool& handled) override;
    std::intptr_t HandleCustomMessage(ui::Message& message, bool& handled) override;
    std::intptr_t OnTimer(ui::Message& message, bool& handled) override;
    void OnClick(ui::TNotify& notify) override;
    bool ResponseDefaultKeyEvent(int key) override;
    void OnWindowInit() override;
    void Notify(ui::TNotify& notify) override;

    // "<branding title or the product name>  <short version, unless hidden>".
    static std::string TitleLabelText();

    // What the test hook reports: how often the gateway-ready message came,
    // how often it made the browser go home, and the page of "step" shown.
    int gateway_answers() const { return gateway_answers_; }
    int gateway_returns() const { return gateway_returns_; }
    int current_page() const;

    // The chat's address with the token (start-up sets it; tests may show
    // another before the browser is made).
    const std::string& home() const { return home_; }
    // The status icon, notifications and the close into the background
    // (null before the window is made).
    BackgroundCompanion* companion() const { return companion_.get(); }
    void SetHome(std::string home) { home_ = std::move(home); }
    // Shows the window with the gateway's usage page in its browser, opened
    // with a one-time code as the chat is; nothing while the gateway's port
    // is not the current user's or no code comes.
    void OpenUsage();

  protected:
    // The chat's address, known from the start, though the browser is sent
    // there only once the gateway's listener was looked at.
    std::string BridgeAddress() const override { return home_; }
    // Said through the window's notification label, which screen readers
    // speak as it appears (they do not hear the page's live regions).
    void OnPageAnnouncement(const std::string& text) override;
    // "Raise the cap" of a paused chat: the settings, where the caps are.
    void OnPageOpenSettings() override;

  private:
    void OpenMainMenu();
    // Sends the browser home when the gateway's listener is the current
    // user's; else shows page 2.
    void OpenHome();

    // Shows page 3 with why the watcher gave up starting the gateway.
    void ShowGaveUp(const std::string& reason);
    // What the background companion may do with this window.
    CompanionWindow CompanionActions();

    std::string home_;
    // When the browser was last sent home, while that load has not ended;
    // a load that never starts or never ends is started again.
    std::optional<std::chrono::steady_clock::time_point> load_sent_;
    std::chrono::steady_clock::duration load_stall_limit_ = kLoadStallLimit;
    bool reload_logged_ = false;
    // The last attempt to open the chat got no code from the gateway.
    bool code_missing_ = false;
    bool code_logged_ = false;
    // The user paused the gateway (the watcher starts nothing meanwhile).
    bool paused_ = false;
    int gateway_answers_ = 0;
    int gateway_returns_ = 0;
    std::function<void()> try_again_;
    std::shared_ptr<ui::MenuCheckMap> checks_ = std::make_shared<ui::MenuCheckMap>();
    std::unique_ptr<ui::MenuWindow> menu_;
    std::unique_ptr<app::MenuLanguageSwitch> language_;
    std::unique_ptr<ui::InstanceListener> instance_listener_;
    std::unique_ptr<ui::LocalRequestServer> test_hook_;
    std::unique_ptr<BackgroundCompanion> companion_;
};

// Creates the main window as start-up does: no owner, the product name as
// title, 800 x 600 before DPI scaling, centred.
bool CreateMainFrame();

}  // namespace lumbra::chat
