/*
 * Drives the passphrase dialog for both backup and restore. InitWindow shows the controls of one
 * use and hides the other's, and OnClick validates input and writes the result through answer_.
 * AskPassphrase owns the PassphraseAnswer that answer_ points to and reads it after the modal loop
 * ends.
 */
#include "dialogs/passphrase_dlg.h"

#include <memory>

#include "app/language_file.h"
#include "app/message_dialog.h"
#include "ui/controls.h"

namespace lumbra::dialogs {
namespace {

constexpr char kPassphrase[] = "edtPassphrase";
constexpr char kPassphraseAgain[] = "edtPassphraseAgain";

}  // namespace

// Any of these controls missing from the skin is passed over.
void CPassphraseDlg::InitWindow() {
    const bool backup = use_ == PassphraseUse::kBackup;
    for (const char* name : {"backupIntro", "layAgain", "btnSave"}) {
        if (ui::Control* control = FindControl(name)) {
            control->SetVisible(backup);
        }
    }
    for (const char* name : {"restoreIntro", "btnRestore", "btnWithoutKeys"}) {
        if (ui::Control* control = FindControl(name)) {
            control->SetVisible(!backup);
        }
    }
    if (auto* caption = FindControlAs<ui::Label>("caption")) {
        caption->SetText(app::GetText(backup ? "BackupTitle" : "RestoreTitle", "UI"));
    }
}

std::string CPassphraseDlg::Text(const char* edit) const {
    const auto* box = FindControlAs<ui::Edit>(edit);
    return box == nullptr ? std::string() : box->GetText();
}

void CPassphraseDlg::OnClick(ui::TNotify& notify) {
    if (notify.sender == nullptr) {
        return;
    }
    const std::string& name = notify.sender->name();
    if (name == "btnSave") {
        const std::string passphrase = Text(kPassphrase);
        // A mismatch leaves the dialog open with nothing written to the answer.
        if (passphrase != Text(kPassphraseAgain)) {
            app::ShowMessageByKey("BackupMismatch", handle(), app::MB_ICONERROR);
            return;
        }
        // An empty passphrase proceeds only after a Yes to the warning; any other answer keeps the
        // dialog open.
        if (passphrase.empty() &&
            app::ShowMessageByKey("BackupWithoutKeys", handle(),
                                  app::MB_YESNO | app::MB_ICONWARNING) != app::IDYES) {
            return;
        }
        *answer_ = {true, passphrase};
        Close();
    } else if (name == "btnRestore") {
        const std::string passphrase = Text(kPassphrase);
        // Restoring with an empty field does nothing, without a message; the separate button is
        // the way on without keys.
        if (passphrase.empty()) {
            return;
        }
        *answer_ = {true, passphrase};
        Close();
    } else if (name == "btnWithoutKeys") {
        *answer_ = {true, {}};
        Close();
    } else if (name == "btnNo" || name == "btnClose") {
        // Cancelling leaves the answer as it was: not accepted.
        Close();
    }
}

PassphraseAnswer AskPassphrase(ui::WindowHandle owner, PassphraseUse use) {
    PassphraseAnswer answer;
    auto dialog = std::make_unique<CPassphraseDlg>(use, &answer);
    if (!dialog->Create(owner, "", ui::kDialogStyle)) {
        // A dialog that cannot be made answers as cancelled.
        return answer;
    }
    CPassphraseDlg* shown = dialog.release();  // deletes itself with its window
    shown->CenterWindow();
    shown->ShowModal();
    return answer;
}

}  // namespace lumbra::dialogs
