#pragma once
// Corvane's feedback form. "btnSubmit" sends what was typed to the product
// site's feedback desk (feedback_send.h): once the site has it, the user is
// told so and the form closes; when it could not be sent, the user is told
// why and the form stays open with the text, to be sent again. An empty
// text is not sent. "btnClose" closes the form without sending.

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

  private:
    void Submit();
};

// Shows the form modally over `owner`, centred on it; returns once it is
// closed. A form that cannot be made is passed over silently.
void ShowFeedbackDialog(ui::WindowHandle owner);

}  // namespace lumbra::dialogs
