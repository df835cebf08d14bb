/*
 * Runs the feedback form. A click on the submit button gathers the two edit fields, plus the
 * product name, version and locale from the app context. It refuses blank text and hands the
 * message to SendFeedback under a wait cursor. The outcome is logged and shown, and only a sent
 * message closes the form. ShowFeedbackDialog creates the window, then gives up ownership to it.
 */
#include "dialogs/feedback_dlg.h"

#include <memory>

#include "app/app_context.h"
#include "app/language_file.h"
#include "app/log_file.h"
#include "app/message_dialog.h"
#include "app/startup.h"
#include "dialogs/feedback_send.h"
#include "ui/wait_cursor.h"

namespace lumbra::dialogs {
namespace {

// A control missing from the skin reads as empty text, which Submit then treats as blank.
std::string TextOf(ui::Window& window, const char* name) {
    ui::Control* control = window.FindControl(name);
    return control != nullptr ? control->GetText() : std::string();
}

// Only spaces, tabs, CR and LF count as blank; "" and " \n" are blank, " a" is not.
bool IsBlank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

void CFeedbackDlg::OnClick(ui::TNotify& notify) {
    if (notify.sender == nullptr) {
        return;
    }
    const std::string& name = notify.sender->name();
    if (name == "btnClose") {
        Close();
    } else if (name == "btnSubmit") {
        Submit();
    }
}

void CFeedbackDlg::Submit() {
    const app::AppContext& context = app::App();
    FeedbackMessage message;
    message.text = TextOf(*this, "editContent");
    message.contact = TextOf(*this, "editContact");
    message.product = context.product_name;
    message.version = context.version_text;
    message.language = context.locale_name;
    if (IsBlank(message.text)) {
        app::ShowMessageByKey("FeedbackEmpty", handle(), app::MB_ICONINFORMATION);
        return;
    }
    FeedbackSendResult result;
    {
        const ui::WaitCursor wait(handle());
        result = SendFeedback(context.endpoints.feedback, message);
    }
    if (result.sent) {
        app::LogLine("Feedback sent");
        app::ShowMessageByKey("FeedbackSent", handle(), app::MB_ICONINFORMATION);
        Close();
        return;
    }
    // The text stays in the form: nothing the user wrote is lost.
    app::LogLine("Feedback not sent: %s", result.reason.c_str());
    app::ShowMessage(handle(),
                     app::FormatText(app::GetText("FeedbackNotSent", "Message"), result.reason),
                     app::GetText("Error", "Message"), app::MB_ICONERROR, false);
}

void ShowFeedbackDialog(ui::WindowHandle owner) {
    auto dialog = std::make_unique<CFeedbackDlg>();
    // On failure the unique_ptr still owns and deletes the dialog; after release, OnFinalMessage
    // does.
    if (!dialog->Create(owner, "", ui::kDialogStyle)) {
        return;
    }
    CFeedbackDlg* shown = dialog.release();  // deletes itself with its window
    shown->CenterWindow();
    shown->ShowModal();
}

}  // namespace lumbra::dialogs
