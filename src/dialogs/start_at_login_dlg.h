#pragma once
// Parlette's settings: start at login, the same three-way choice as
// Corvane's settings (start_at_login_choice.h), read from the autostart
// entries when it opens; whether closing the window keeps the assistant in
// the background; which desktop notifications it shows; and the spending
// caps in the gateway's file (spending_caps_fields.h). Applied only on
// "btnYes"; "btnNo", "btnClose" and Escape change nothing.

#include <string>

#include "app/base_window.h"

namespace lumbra::dialogs {

class CStartAtLoginDlg : public app::MyBaseWindow {
  public:
    explicit CStartAtLoginDlg(bool keep_running_by_default = false)
        : keep_running_by_default_(keep_running_by_default) {}
    void OnFinalMessage(ui::WindowHandle) override { delete this; }
    void OnClick(ui::TNotify& notify) override;
    std::string GetSkinFile() const override { return "dlg_start_at_login.xml"; }
    bool ResponseDefaultKeyEvent(int key) override {
        return ui::Window::ResponseDefaultKeyEvent(key);
    }
    void InitWindow() override;

  private:
    bool IsChecked(const char* option) const;
    void SetChecked(const char* option, bool checked);

    bool keep_running_by_default_;
};

// Shows the dialog modally over `owner`, centred on it; returns once it is
// closed. A dialog that cannot be made is passed over silently.
// `keep_running_by_default`: what the background choice shows while the
// user never made it (on where a status icon is shown).
void ShowStartAtLoginDialog(ui::WindowHandle owner, bool keep_running_by_default = false);

}  // namespace lumbra::dialogs
