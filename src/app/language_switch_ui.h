#pragma once
// The language switch wired to a main window: the question is the program's
// message dialog, the check marks are the window's menu check-state map and,
// while the main menu is open, its items.

#include <memory>

#include "app/language_choice.h"
#include "ui/menu.h"

namespace lumbra::app {

class MenuLanguageSwitch : public LanguageSwitchUi {
  public:
    // `other_window_class` is the main window class of the product's other
    // program.
    MenuLanguageSwitch(ui::WindowHandle main_window, std::shared_ptr<ui::MenuCheckMap> checks,
                       std::string other_window_class)
        : main_window_(main_window),
          checks_(std::move(checks)),
          other_window_class_(std::move(other_window_class)) {}

    // The menu currently open, or null; its items follow the check marks.
    void SetOpenMenu(ui::MenuWindow* menu) { menu_ = menu; }

    int Ask(const std::string& text, const std::string& title) override;
    void Tell(const std::string& text, const std::string& title) override;
    void SetCheck(std::string_view menu_item, bool checked) override;
    void CloseMainWindow() override;
    void RelaunchOtherProgram() override;

  private:
    ui::WindowHandle main_window_;
    std::shared_ptr<ui::MenuCheckMap> checks_;
    std::string other_window_class_;
    ui::MenuWindow* menu_ = nullptr;
};

}  // namespace lumbra::app
