#pragma once
// Pop-up menus from a layout of the skin pack ("main_menu.xml"):
//   <Menu>
//     <MenuElement name="menuAbout" text="About"/>
//     <MenuSeparator/>
//     <MenuElement name="menuLanguage" text="Language">
//       <MenuElement name="menuEn" userdata="menuLang" text="English" checkable="true"/>
//     </MenuElement>
//   </Menu>
// A click is posted to the owner window as WM_MENUCLICK whose payload is the
// MenuCommand record of the item. Check marks live in a check-state map that
// the owner keeps; the open menu shows it and follows SetCheck.

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ui/controls.h"
#include "ui/messages.h"

namespace pugi {
class xml_node;
}

namespace lumbra::ui {

class Window;

using MenuCheckMap = std::map<std::string, bool, std::less<>>;

class MenuWindow {
  public:
    // Builds the menu and pops it up with its top-left corner at (x, y) in
    // the owner's client coordinates; the top-right corner when the owner
    // runs right to left, whose direction the menu takes. Null when the
    // layout is missing.
    static std::unique_ptr<MenuWindow> Popup(Window& owner, std::string_view layout, int x, int y,
                                             std::shared_ptr<MenuCheckMap> checks);
    // The same below a control: aligned with its leading edge (the left one,
    // or the right one right to left).
    static std::unique_ptr<MenuWindow> PopupBelow(Window& owner, std::string_view layout,
                                                  const Rect& control,
                                                  std::shared_ptr<MenuCheckMap> checks);
    ~MenuWindow();
    MenuWindow(const MenuWindow&) = delete;
    MenuWindow& operator=(const MenuWindow&) = delete;

    void SetCheck(std::string_view name, bool checked);
    bool IsChecked(std::string_view name) const;
    bool IsOpen() const;
    // Activates the item as the user's click would (tests, keyboard helpers).
    bool ClickItem(std::string_view name);
    // Items whose text or presence depends on the program's state.
    std::string ItemText(std::string_view name) const;
    void SetItemText(std::string_view name, const std::string& text);
    void SetItemVisible(std::string_view name, bool visible);
    bool IsItemVisible(std::string_view name) const;

    // Use Popup; the key keeps construction inside the class.
    struct Key {
        explicit Key() = default;
    };
    MenuWindow(Key, WindowHandle owner, std::shared_ptr<MenuCheckMap> checks);

  private:
    struct Item;
    void Build(GtkWidget* menu, const pugi::xml_node& node);
    static void OnActivate(GtkMenuItem*, Item* item);

    WindowHandle owner_;
    std::shared_ptr<MenuCheckMap> checks_;
    GtkWidget* menu_ = nullptr;
    std::map<std::string, std::unique_ptr<Item>, std::less<>> items_;
    bool syncing_ = false;
};

}  // namespace lumbra::ui
