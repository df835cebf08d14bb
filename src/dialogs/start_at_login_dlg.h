#pragma once
// Parlette's start-at-login dialog: the same three-way choice as Corvane's
// settings (start_at_login_choice.h), read from the autostart entries when
// it opens and applied only on "btnYes"; "btnNo", "btnClose" and Escape
// change nothing.

#include <string>

#include "app/base_window.h"

namespace lumbra::dialogs {

class CStartAtLoginDlg : public app::MyBaseWindow {
  public:
    void OnFinalMessage(ui::WindowHandle) override { delete this; }
    void OnClick(ui::TNotify& notify) override;
    std::string GetSkinFile() const override { return "dlg_start_at_login.xml"; }
    bool ResponseDefaultKeyEvent(int key) override {
        return ui::Window::ResponseDefaultKeyEvent(key);
    }
    void InitWindow() override;
};

// Shows the dialog modally over `owner`, centred on it; returns once it is
// closed. A dialog that cannot be made is passed over silently.
void ShowStartAtLoginDialog(ui::WindowHandle owner);

}  // namespace lumbra::dialogs
