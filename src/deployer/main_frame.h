#pragma once
// Corvane's main window: a title bar of its own (title label and buttons),
// the tab layout "step" whose pages hold the loading view, the product page
// view and the panel shown when a page cannot be loaded, the main menu, and
// the orderly end of the program. It lives on the heap and deletes itself
// when its window is destroyed.

#include <memory>

#include "app/base_window.h"
#include "app/language_switch_ui.h"
#include "app/window_classes.h"
#include "ipc/local_request_server.h"
#include "ipc/single_instance.h"
#include "ui/menu.h"
#include "web/wke/control/wke_webkit.h"

namespace lumbra::deployer {

inline constexpr const char* kMainWindowClass = app::kCorvaneWindowClass;
inline constexpr int kMainWindowWidth = 800;
inline constexpr int kMainWindowHeight = 600;

// The pages of the tab layout "step".
inline constexpr int kPageLoading = 0;     // the loading view "ieLoading"
inline constexpr int kPageProduct = 1;     // the product page view "ie"
inline constexpr int kPageLoadFailed = 2;  // the failed-load panel, with "btnRetry"
inline constexpr int kPageProductAgain =
    3;  // the product page view again (shares page 1's content)

class CMainFrame : public app::MyBaseWindow, public ui::IWkeCallback {
  public:
    CMainFrame();
    ~CMainFrame() override;

    std::string GetWindowClassName() const override { return kMainWindowClass; }
    std::string GetSkinFile() const override { return "skin.xml"; }
    void OnFinalMessage(ui::WindowHandle handle) override;
    std::intptr_t OnClose(ui::Message& message, bool& handled) override;
    std::intptr_t OnSysCommand(ui::Message& message, bool& handled) override;
    std::intptr_t OnCreate(ui::Message& message, bool& handled) override;
    std::intptr_t HandleCustomMessage(ui::Message& message, bool& handled) override;
    void OnClick(ui::TNotify& notify) override;
    bool ResponseDefaultKeyEvent(int key) override;
    void InitWindow() override;
    void OnWindowInit() override;
    std::unique_ptr<ui::Control> CreateControl(std::string_view class_name) override;

    // The page views' callbacks.
    void OnWkeUrlChange(ui::CWkeWebkitUI* view, const std::string& url) override;
    void OnWkeAlertBox(ui::CWkeWebkitUI* view, const std::string& message) override;
    bool OnWkeNavigation(ui::CWkeWebkitUI* view, wkeNavigationType type,
                         const std::string& url) override;
    wkeWebView OnWkeCreateView(ui::CWkeWebkitUI* view, wkeNavigationType type,
                               wkeString url) override;
    void OnWkeLoadingFinish(ui::CWkeWebkitUI* view, const std::string& url, wkeLoadingResult result,
                            const std::string& failed_reason) override;
    std::string OnWkeJsToNative(ui::CWkeWebkitUI* view, const std::string& method,
                                const std::string& content) override;

    // The text of the title label: the branding title or the product name,
    // two blanks, and the short version unless the branding hides it.
    static std::string TitleLabelText();

    // The main menu last opened, or null (the page test hook clicks in it).
    ui::MenuWindow* main_menu() const { return menu_.get(); }

  private:
    void OpenMainMenu();
    void OnMenuCommand(const ui::MenuCommand& command);
    void LoadPages();

    std::string script_method_;  // the last script-to-native call
    bool first_load_ = false;
    ui::TabLayout* step_ = nullptr;
    ui::CWkeWebkitUI* loading_view_ = nullptr;
    ui::CWkeWebkitUI* page_view_ = nullptr;
    std::unique_ptr<ui::LocalRequestServer> page_hook_;

    std::shared_ptr<ui::MenuCheckMap> checks_ = std::make_shared<ui::MenuCheckMap>();
    std::unique_ptr<ui::MenuWindow> menu_;
    std::unique_ptr<app::MenuLanguageSwitch> language_;
    std::unique_ptr<ui::InstanceListener> instance_listener_;
};

// Creates the main window as start-up does: no owner, the product name as
// title, 800 x 600 before DPI scaling, centred; hidden at once with autorun.
bool CreateMainFrame(bool autorun);

}  // namespace lumbra::deployer
