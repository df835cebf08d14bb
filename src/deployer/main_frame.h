#pragma once
// Corvane's main window: a title bar of its own (title label and buttons),
// the tab layout "step" whose pages will hold the page views, the main menu,
// and the orderly end of the program. It lives on the heap and deletes
// itself when its window is destroyed.

#include <memory>

#include "app/base_window.h"
#include "app/language_switch_ui.h"
#include "ui/menu.h"
#include "ui/single_instance.h"

namespace lumbra::deployer {

inline constexpr char kMainWindowClass[] = "LumbraKestruneWndClass";
inline constexpr int kMainWindowWidth = 800;
inline constexpr int kMainWindowHeight = 600;

class CMainFrame : public app::MyBaseWindow {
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

    // The text of the title label: the branding title or the product name,
    // two blanks, and the short version unless the branding hides it.
    static std::string TitleLabelText();

  private:
    void OpenMainMenu();
    void OnMenuCommand(const ui::MenuCommand& command);

    std::shared_ptr<ui::MenuCheckMap> checks_ = std::make_shared<ui::MenuCheckMap>();
    std::unique_ptr<ui::MenuWindow> menu_;
    std::unique_ptr<app::MenuLanguageSwitch> language_;
    std::unique_ptr<ui::InstanceListener> instance_listener_;
};

// Creates the main window as start-up does: no owner, the product name as
// title, 800 x 600 before DPI scaling, centred; hidden at once with autorun.
bool CreateMainFrame(bool autorun);

}  // namespace lumbra::deployer
