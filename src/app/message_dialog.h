#pragma once
// The programs' own message box: a small modal dialog from "dlg_message.xml"
// with a title, a text (optionally with markup), an icon and one or two
// buttons. Styles and answers are numbered as the Windows message box.

#include <string>
#include <string_view>

#include "app/base_window.h"
#include "ui/messages.h"

namespace lumbra::app {

inline constexpr int MB_OKCANCEL = 1;
inline constexpr int MB_YESNO = 4;
inline constexpr int MB_ICONERROR = 16;
inline constexpr int MB_ICONWARNING = 32;
inline constexpr int MB_ICONINFORMATION = 64;
// The second answer (No, Cancel) is the default: for questions whose first
// answer destroys something.
inline constexpr int MB_DEFBUTTON2 = 256;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

class CMessageDlg : public MyBaseWindow {
  public:
    CMessageDlg(std::string text, std::string title, int style, bool html);

    std::string GetSkinFile() const override { return "dlg_message.xml"; }
    void InitWindow() override;
    void OnWindowInit() override;
    void OnClick(ui::TNotify& notify) override;
    // The library's own keys: Escape closes (the answer stays No).
    bool ResponseDefaultKeyEvent(int key) override {
        return ui::Window::ResponseDefaultKeyEvent(key);
    }

    int result = IDNO;
    std::string yes_text;
    std::string no_text;
    bool show_option_area = false;

  private:
    std::string text_;
    std::string title_;
    int style_;
    bool html_;
};

// Shows the dialog modally (on the UI thread, also when called from another
// thread, which then waits) and returns 6 or 7; 0 when it could not be shown.
int ShowMessage(ui::WindowHandle owner, std::string_view text, std::string_view title, int style,
                bool html);

// Text and title from section "Message" of the language file; a missing text
// shows empty.
int ShowMessageByKey(std::string_view key, ui::WindowHandle owner, int style);
int ShowErrorByKey(std::string_view key, ui::WindowHandle owner);

}  // namespace lumbra::app
