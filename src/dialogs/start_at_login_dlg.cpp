#include "dialogs/start_at_login_dlg.h"

#include <memory>

#include "dialogs/start_at_login.h"
#include "dialogs/start_at_login_choice.h"

namespace lumbra::dialogs {

// Set before the window first shows, so it never shows another state than
// the one on disk.
void CStartAtLoginDlg::InitWindow() {
    ShowStartAtLogin(*this, ReadStartAtLogin());
}

void CStartAtLoginDlg::OnClick(ui::TNotify& notify) {
    if (notify.sender == nullptr) {
        return;
    }
    const std::string& name = notify.sender->name();
    if (name == "btnYes") {
        ApplyStartAtLogin(ChosenStartAtLogin(*this), InstalledStartPrograms());
        Close();
    } else if (name == "btnNo" || name == "btnClose") {
        Close();
    }
}

void ShowStartAtLoginDialog(ui::WindowHandle owner) {
    auto dialog = std::make_unique<CStartAtLoginDlg>();
    if (!dialog->Create(owner, "", ui::kDialogStyle)) {
        return;
    }
    CStartAtLoginDlg* shown = dialog.release();  // deletes itself with its window
    shown->CenterWindow();
    shown->ShowModal();
}

}  // namespace lumbra::dialogs
