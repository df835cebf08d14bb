#include "dialogs/feedback_dlg.h"

#include <memory>

namespace lumbra::dialogs {

void CFeedbackDlg::OnClick(ui::TNotify& notify) {
    if (notify.sender == nullptr) {
        return;
    }
    const std::string& name = notify.sender->name();
    if (name == "btnClose" || name == "btnSubmit") {
        Close();
    }
}

void ShowFeedbackDialog(ui::WindowHandle owner) {
    auto dialog = std::make_unique<CFeedbackDlg>();
    if (!dialog->Create(owner, "", ui::kDialogStyle)) {
        return;
    }
    CFeedbackDlg* shown = dialog.release();  // deletes itself with its window
    shown->CenterWindow();
    shown->ShowModal();
}

}  // namespace lumbra::dialogs
