#include "app/message_dialog.h"

#include "app/dialog_record.h"
#include "app/language_file.h"
#include "ui/controls.h"
#include "ui/ui_thread.h"

namespace lumbra::app {

CMessageDlg::CMessageDlg(std::string text, std::string title, int style, bool html)
    : text_(std::move(text)), title_(std::move(title)), style_(style), html_(html) {}

// The controls are filled once before the window is first shown as well, so
// that it opens at the size of its text and is centred with that size; a
// window resized after it has appeared would grow away from the centre.
void CMessageDlg::InitWindow() {
    OnWindowInit();
}

void CMessageDlg::OnWindowInit() {
    if (ui::Control* caption = FindControl("caption")) {
        caption->SetText(title_);
    }
    if (auto* context = FindControlAs<ui::Label>("context")) {
        context->SetShowHtml(html_);
        context->SetText(text_);
    }
    const char* icon = (style_ & MB_ICONINFORMATION) ? "infoLogo"
                       : (style_ & MB_ICONERROR)     ? "errorLogo"
                       : (style_ & MB_ICONWARNING)   ? "warnLogo"
                                                     : "infoLogo";
    if (ui::Control* logo = FindControl(icon)) {
        logo->SetVisible(true);
    }
    ui::Control* yes = FindControl("btnYes");
    ui::Control* no = FindControl("btnClose");
    if (yes != nullptr && no != nullptr) {
        if (ui::Control* second = FindControl("layNo");
            second != nullptr && !(style_ & (MB_OKCANCEL | MB_YESNO))) {
            second->SetVisible(false);
        }
        // A question is answered with Yes or No, not OK and Cancel.
        const bool question = (style_ & MB_YESNO) != 0;
        const std::string yes_label = !yes_text.empty() ? yes_text
                                      : question        ? GetTextOrEmpty("AnswerYes", "UI")
                                                        : "";
        const std::string no_label = !no_text.empty() ? no_text
                                     : question       ? GetTextOrEmpty("AnswerNo", "UI")
                                                      : "";
        if (!yes_label.empty()) {
            yes->SetText(yes_label);
        }
        if (!no_label.empty()) {
            no->SetText(no_label);
        }
        if ((style_ & MB_DEFBUTTON2) != 0 && (style_ & (MB_OKCANCEL | MB_YESNO)) != 0) {
            SetDefaultButton("btnClose");
        }
    }
    if (ui::Control* area = FindControl("layNoShowAgain")) {
        area->SetVisible(show_option_area);
    }
    // Screen readers announce an alert with its name and text as it opens.
    AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(gtk_window()));
    atk_object_set_role(accessible, ATK_ROLE_ALERT);
    // The text is the alert's own label, which the reader reads with it;
    // a description holding the same text would be read a second time.
    atk_object_set_name(accessible, title_.c_str());
}

void CMessageDlg::OnClick(ui::TNotify& notify) {
    if (notify.sender == nullptr) {
        return;
    }
    if (notify.sender->name() == "btnClose") {
        result = IDNO;
        Close(IDNO);
    } else if (notify.sender->name() == "btnYes") {
        result = IDYES;
        Close(IDYES);
    }
}

int ShowMessage(ui::WindowHandle owner, std::string_view text, std::string_view title, int style,
                bool html) {
    return ui::Invoke([&]() -> int {
        RecordShownMessage(title, text);
        CMessageDlg dialog{std::string(text), std::string(title), style, html};
        if (!dialog.Create(owner, "", ui::kDialogStyle)) {
            return 0;
        }
        dialog.CenterWindow();
        dialog.ShowModal();
        return dialog.result;
    });
}

int ShowMessageByKey(std::string_view key, ui::WindowHandle owner, int style) {
    return ShowMessage(owner, GetTextOrEmpty(key, "Message"), GetTextOrEmpty("Title", "Message"),
                       style, false);
}

int ShowErrorByKey(std::string_view key, ui::WindowHandle owner) {
    return ShowMessageByKey(key, owner, MB_ICONERROR);
}

}  // namespace lumbra::app
