#include "app/base_window.h"

#include "app/app_context.h"
#include "app/settings_layout.h"

namespace lumbra::app {

MyBaseWindow::MyBaseWindow() {
    EnableShadow(ReadSetting(App(), settings::kEnableShadow) != 0);
}

std::string MyBaseWindow::GetWindowClassName() const {
    return App().program == ProgramKind::Corvane ? "LumbraKestruneDlg" : "LumbraChatDlg";
}

unsigned MyBaseWindow::GetClassStyle() const {
    return ui::CS_HREDRAW | ui::CS_VREDRAW | ui::CS_DBLCLKS | ui::CS_SAVEBITS;
}

std::intptr_t MyBaseWindow::OnClose(ui::Message&, bool& handled) {
    handled = true;
    DestroyWindow();  // may delete this: nothing may follow
    return 0;
}

// Escape answers as the layout's cancel button does; a dialog that marks none
// keeps Escape from closing it, so nothing is lost to a stray key press.
bool MyBaseWindow::ResponseDefaultKeyEvent(int key) {
    if (key == ui::VK_ESCAPE) {
        PressMarkedButton(CancelButton());
        return true;
    }
    return false;
}

}  // namespace lumbra::app
