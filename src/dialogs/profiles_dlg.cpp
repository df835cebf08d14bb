/*
 * Runs the profile manager dialog. Show reloads the profiles from the data folder, labels up to
 * kProfileSlots radio options, ticks the one in use and hides the rest, then Choose selects a slot
 * and copies its display name into the name field. Notify turns a user's selection into Choose,
 * and OnClick sends the buttons to Rename, Duplicate or Delete. Each of these acts on the chosen
 * profile and then calls Show again, so the options match the folder. list_ and chosen_ are the
 * shared state: chosen_ indexes list_ and is reset each time the list is reread.
 */
#include "dialogs/profiles_dlg.h"

#include <memory>

#include "app/app_context.h"
#include "app/language_file.h"
#include "app/log_file.h"
#include "app/message_dialog.h"
#include "app/secret_store.h"
#include "app/startup.h"
#include "dialogs/profile_menu.h"
#include "profiles/profile_paths.h"
#include "ui/controls.h"
#include "ui/wait_cursor.h"

namespace lumbra::dialogs {
namespace {

constexpr char kNameEdit[] = "edtProfileName";

std::string OptionName(std::size_t slot) {
    return "optProfile" + std::to_string(slot);
}

}  // namespace

void CProfilesDlg::InitWindow() {
    // The dialog opens with the profile in use chosen.
    Show(profiles::ActiveProfileId(app::App().data_folder));
}

void CProfilesDlg::Show(const std::string& chosen_id) {
    list_ = profiles::ListProfiles(app::App().data_folder);
    // Stays 0 when chosen_id matches no listed profile, so the first profile is chosen.
    chosen_ = 0;
    // Profiles past kProfileSlots get no option: with 10 profiles, only slots 0 to 7 show.
    for (std::size_t slot = 0; slot < static_cast<std::size_t>(kProfileSlots); ++slot) {
        auto* option = FindControlAs<ui::Option>(OptionName(slot));
        if (option == nullptr) {
            continue;
        }
        const bool used = slot < list_.size();
        option->SetVisible(used);
        if (used) {
            const bool active = list_[slot].id == profiles::ActiveProfileId(app::App().data_folder);
            std::string text = ProfileDisplayName(list_[slot].id, list_[slot].name);
            if (active) {
                text += "  ✓";
            }
            option->SetText(text);
            if (list_[slot].id == chosen_id) {
                chosen_ = slot;
            }
        }
    }
    Choose(chosen_);
}

void CProfilesDlg::Choose(std::size_t index) {
    // An index past the end falls back to the first profile. With an empty list chosen_ stays 0,
    // and the guard below leaves the edit alone.
    chosen_ = index < list_.size() ? index : 0;
    // The options are one radio group: selecting one clears the others.
    if (auto* option = FindControlAs<ui::Option>(OptionName(chosen_));
        option != nullptr && !option->IsSelected()) {
        // Passing false selects without a notification, so Notify does not call Choose again.
        option->Selected(true, false);
    }
    if (auto* edit = FindControlAs<ui::Edit>(kNameEdit); edit != nullptr && !list_.empty()) {
        edit->SetText(ProfileDisplayName(list_[chosen_].id, list_[chosen_].name));
    }
}

const profiles::Profile* CProfilesDlg::Chosen() const {
    // Null while the list is empty, which makes Rename, Duplicate and Delete return at once.
    return chosen_ < list_.size() ? &list_[chosen_] : nullptr;
}

void CProfilesDlg::Notify(ui::TNotify& notify) {
    if (notify.type == "selectchanged" && notify.sender != nullptr) {
        const std::string& name = notify.sender->name();
        const auto* option = dynamic_cast<const ui::Option*>(notify.sender);
        for (std::size_t slot = 0; slot < list_.size(); ++slot) {
            // Only a slot that is now selected counts, so the notice for the option being cleared
            // is ignored.
            if (name == OptionName(slot) && option != nullptr && option->IsSelected()) {
                Choose(slot);
            }
        }
    }
    // Base handling runs for every notification, including the ones handled above.
    app::MyBaseWindow::Notify(notify);
}

void CProfilesDlg::Rename() {
    const profiles::Profile* chosen = Chosen();
    const auto* edit = FindControlAs<ui::Edit>(kNameEdit);
    if (chosen == nullptr || edit == nullptr) {
        return;
    }
    // Copied because Show reassigns list_, which would leave a reference into it dangling.
    const std::string id = chosen->id;
    if (!profiles::NameProfile(app::App().data_folder, id, edit->GetText())) {
        app::ShowMessageByKey("ProfileNotChanged", handle(), app::MB_ICONERROR);
    }
    // Reread even on failure, so the options show what the folder holds.
    Show(id);
}

void CProfilesDlg::Duplicate() {
    const profiles::Profile* chosen = Chosen();
    if (chosen == nullptr) {
        return;
    }
    const app::AppContext& context = app::App();
    // The copy is named from the chosen profile's display name through the ProfileCopyName text,
    // then made unique among the existing names.
    const std::string base = app::FormatText(app::GetText("ProfileCopyName", "UI"),
                                             ProfileDisplayName(chosen->id, chosen->name));
    std::optional<profiles::Profile> made;
    std::string problem;
    {
        // Scoped so the wait cursor lasts only for the copy.
        const ui::WaitCursor wait(handle());
        made = profiles::DuplicateProfile(context.data_folder, chosen->id,
                                          profiles::UniqueProfileName(context.data_folder, base),
                                          app::SecretNames(context), &problem);
    }
    if (!made) {
        app::LogLine("A profile could not be duplicated: %s", problem.c_str());
        app::ShowMessageByKey("ProfileNotChanged", handle(), app::MB_ICONERROR);
        return;
    }
    // The new copy becomes the chosen one.
    Show(made->id);
}

void CProfilesDlg::Delete() {
    const profiles::Profile* chosen = Chosen();
    if (chosen == nullptr) {
        return;
    }
    const app::AppContext& context = app::App();
    // Checked before asking, so the confirmation never appears for a profile that cannot be
    // deleted.
    if (chosen->id == profiles::kFirstProfileId) {
        app::ShowMessageByKey("ProfileDeleteFirst", handle(), app::MB_ICONINFORMATION);
        return;
    }
    if (chosen->id == profiles::ActiveProfileId(context.data_folder)) {
        app::ShowMessageByKey("ProfileDeleteActive", handle(), app::MB_ICONINFORMATION);
        return;
    }
    // Only a clear Yes deletes: the default answer is No.
    if (app::ShowMessage(handle(),
                         app::FormatText(app::GetText("ProfileDeleteConfirm", "Message"),
                                         ProfileDisplayName(chosen->id, chosen->name)),
                         app::GetText("Title", "Message"),
                         app::MB_YESNO | app::MB_DEFBUTTON2 | app::MB_ICONWARNING,
                         false) != app::IDYES) {
        return;
    }
    // Any outcome other than kDeleted is reported as an error, and the list is refreshed either
    // way.
    if (profiles::DeleteProfile(context.data_folder, chosen->id, app::SecretNames(context)) !=
        profiles::DeleteOutcome::kDeleted) {
        app::ShowMessageByKey("ProfileNotChanged", handle(), app::MB_ICONERROR);
    }
    Show(profiles::ActiveProfileId(context.data_folder));
}

void CProfilesDlg::OnClick(ui::TNotify& notify) {
    if (notify.sender == nullptr) {
        return;
    }
    const std::string& name = notify.sender->name();
    if (name == "btnRename") {
        Rename();
    } else if (name == "btnDuplicate") {
        Duplicate();
    } else if (name == "btnDelete") {
        Delete();
    } else if (name == "btnNo" || name == "btnClose") {
        Close();
    }
}

void ShowProfilesDialog(ui::WindowHandle owner) {
    auto dialog = std::make_unique<CProfilesDlg>();
    if (!dialog->Create(owner, "", ui::kDialogStyle)) {
        return;
    }
    // Released only after Create succeeds: from then on OnFinalMessage deletes it. If Create
    // fails, the unique_ptr frees it.
    CProfilesDlg* shown = dialog.release();  // deletes itself with its window
    shown->CenterWindow();
    shown->ShowModal();
}

}  // namespace lumbra::dialogs
