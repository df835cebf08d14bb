#pragma once
// Corvane's feedback form. It sends nothing: both of its buttons close it,
// and whatever was typed is dropped with the window.

#include <string>

#include "app/base_window.h"

namespace lumbra::dialogs {

class CFeedbackDlg : public app::MyBaseWindow {
  public:
    void OnFinalMessage(ui::WindowHandle) override { delete this; }
    void OnClick(ui::TNotify& notify) override;
    std::string GetSkinFile() const override { return std::string("dlg_feedback") + ".xml"; }
    // The library's own keys: Escape closes.
    bool ResponseDefaultKeyEvent(int key) override {
        return ui::Window::ResponseDefaultKeyEvent(key);
    }
};

// Shows the form modally over `owner`, centred on it; returns once it is
// closed. A form that cannot be made is passed over silently.
void ShowFeedbackDialog(ui::WindowHandle owner);

}  // namespace lumbra::dialogs
