#include "dialogs/start_at_login_dlg.h"

#include <memory>

#include "app/app_context.h"
#include "app/settings_layout.h"
#include "dialogs/managed_setting.h"
#include "dialogs/spending_caps_fields.h"
#include "dialogs/start_at_login.h"
#include "dialogs/start_at_login_choice.h"

namespace lumbra::dialogs {
namespace {

// The check boxes of the settings kept as 1 or 0.
struct Switch {
    const char* option;
    const app::IntSetting* setting;
};
constexpr Switch kSwitches[] = {
    {"optNotifyReplies", &app::settings::kNotifyReplies},
    {"optNotifyFailures", &app::settings::kNotifyFailures},
    {"optNotifySpending", &app::settings::kNotifySpending},
};
constexpr char kKeepRunning[] = "optKeepRunning";

namespace settings = app::settings;
// What an organisation may lock here; each option says so itself.
constexpr ManagedSetting kManagedSettings[] = {
    {settings::PolicyEntry(settings::kKeepRunning), kKeepRunning, {kKeepRunning}},
    {settings::PolicyEntry(settings::kNotifyReplies), "optNotifyReplies", {"optNotifyReplies"}},
    {settings::PolicyEntry(settings::kNotifyFailures), "optNotifyFailures", {"optNotifyFailures"}},
    {settings::PolicyEntry(settings::kNotifySpending), "optNotifySpending", {"optNotifySpending"}},
};

}  // namespace

bool CStartAtLoginDlg::IsChecked(const char* option) const {
    const auto* box = FindControlAs<ui::Option>(option);
    return box != nullptr && box->IsSelected();
}

void CStartAtLoginDlg::SetChecked(const char* option, bool checked) {
    if (auto* box = FindControlAs<ui::Option>(option)) {
        box->Selected(checked);
    }
}

// Set before the window first shows, so it never shows another state than
// the one on disk.
void CStartAtLoginDlg::InitWindow() {
    ShowStartAtLogin(*this, ReadStartAtLogin());
    const app::AppContext& context = app::App();
    // Not chosen yet means on where a status icon is shown.
    const int keep = app::ReadSetting(context, app::settings::kKeepRunning);
    SetChecked(kKeepRunning, keep < 0 ? keep_running_by_default_ : keep == 1);
    for (const Switch& entry : kSwitches) {
        SetChecked(entry.option, app::ReadSetting(context, *entry.setting) != 0);
    }
    ShowSpendingCaps(*this);
    ShowManagedSettings(*this, kManagedSettings);
}

void CStartAtLoginDlg::OnClick(ui::TNotify& notify) {
    if (notify.sender == nullptr) {
        return;
    }
    const std::string& name = notify.sender->name();
    if (name == "btnYes") {
        // A cap that does not read keeps the dialog open, changing nothing.
        if (!ApplySpendingCaps(*this)) {
            return;
        }
        ApplyStartAtLogin(ChosenStartAtLogin(*this), InstalledStartPrograms());
        const app::AppContext& context = app::App();
        app::WriteSetting(context, app::settings::kKeepRunning, IsChecked(kKeepRunning) ? 1 : 0);
        for (const Switch& entry : kSwitches) {
            app::WriteSetting(context, *entry.setting, IsChecked(entry.option) ? 1 : 0);
        }
        Close();
    } else if (name == "btnNo" || name == "btnClose") {
        Close();
    }
}

void ShowStartAtLoginDialog(ui::WindowHandle owner, bool keep_running_by_default) {
    auto dialog = std::make_unique<CStartAtLoginDlg>(keep_running_by_default);
    if (!dialog->Create(owner, "", ui::kDialogStyle)) {
        return;
    }
    CStartAtLoginDlg* shown = dialog.release();  // deletes itself with its window
    shown->CenterWindow();
    shown->ShowModal();
}

}  // namespace lumbra::dialogs
