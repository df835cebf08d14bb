/*
 * Connects LanguageSwitchUi to a main window. Ask and Tell show the message dialog owned by that
 * window. SetCheck goes through the open menu when there is one and otherwise writes the shared
 * check map. The window is closed by a posted message, and the other program is asked to relaunch
 * through its running instance.
 */
#include "app/language_switch_ui.h"

#include "app/message_dialog.h"
#include "ipc/single_instance.h"
#include "ui/window_registry.h"

namespace lumbra::app {

int MenuLanguageSwitch::Ask(const std::string& text, const std::string& title) {
    // Gives 6 for Yes, 7 for No and 0 when the dialog could not be shown.
    return ShowMessage(main_window_, text, title, MB_YESNO | MB_ICONINFORMATION, false);
}

void MenuLanguageSwitch::Tell(const std::string& text, const std::string& title) {
    ShowMessage(main_window_, text, title, MB_ICONINFORMATION, false);
}

void MenuLanguageSwitch::SetCheck(std::string_view menu_item, bool checked) {
    if (menu_ != nullptr) {
        menu_->SetCheck(menu_item, checked);  // updates the map as well
    } else {
        (*checks_)[std::string(menu_item)] = checked;
    }
}

void MenuLanguageSwitch::CloseMainWindow() {
    ui::PostMessage(main_window_, ui::WM_CLOSE);
}

void MenuLanguageSwitch::RelaunchOtherProgram() {
    ui::SendToRunningInstance(other_window_class_, {ui::InstanceCommand::Relaunch});
}

}  // namespace lumbra::app
