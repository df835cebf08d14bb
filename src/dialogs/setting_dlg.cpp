#include "dialogs/setting_dlg.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>

#include "app/app_context.h"
#include "app/language_file.h"
#include "dialogs/autostart.h"
#include "platform/file_system.h"

namespace lumbra::dialogs {
namespace {

constexpr char kAutoStart[] = "optAutoStart";
// What the daily check does with a new version; exactly one is chosen.
constexpr char kUpdateAutomatic[] = "optUpdateAuto";
constexpr char kUpdateNotify[] = "optUpdateNotify";
constexpr char kUpdateNever[] = "optUpdateNever";
constexpr const char* kUpdateModes[] = {kUpdateAutomatic, kUpdateNotify, kUpdateNever};
constexpr char kStandbyServer[] = "optStandbyServer";
constexpr char kSecretPlace[] = "txtSecretPlace";

}  // namespace

bool CSettingDlg::IsChecked(const char* option) const {
    const auto* box = FindControlAs<ui::Option>(option);
    return box != nullptr && box->IsSelected();
}

void CSettingDlg::SetChecked(const char* option, bool checked) {
    if (auto* box = FindControlAs<ui::Option>(option)) {
        box->Selected(checked);
    }
}

void CSettingDlg::ChooseUpdateMode(const char* option) {
    for (const char* mode : kUpdateModes) {
        if (auto* box = FindControlAs<ui::Option>(mode)) {
            box->Selected(std::string_view(mode) == option, false);
        }
    }
}

// The check boxes are set before the window first shows, so that it never
// shows a state other than the current one.
void CSettingDlg::InitWindow() {
    const auto [auto_update, auto_install, standby] =
        store_.Locked([](const config::ModelStore& store) {
            return std::tuple{store.auto_update, store.auto_install, store.standby_server != 0};
        });
    SetChecked(kAutoStart, ReadAutoStart());
    ChooseUpdateMode(!auto_update ? kUpdateNever : auto_install ? kUpdateAutomatic : kUpdateNotify);
    SetChecked(kStandbyServer, standby);
    ShowSecretPlace();
}

// Known once the start-up worker has asked the session for its keyring;
// until then the line stays empty rather than guess.
void CSettingDlg::ShowSecretPlace() {
    const auto place = store_.Locked([](const config::ModelStore& store) {
        return store.secrets != nullptr ? std::optional(store.secrets->place()) : std::nullopt;
    });
    ui::Control* line = FindControl(kSecretPlace);
    if (line == nullptr || !place) {
        return;
    }
    line->SetText(app::GetText(
        *place == app::SecretPlace::kKeyring ? "SecretPlaceKeyring" : "SecretPlaceFile", "UI"));
}

void CSettingDlg::SetDefaults() {
    SetChecked(kAutoStart, false);
    SetChecked(kStandbyServer, false);
    ChooseUpdateMode(kUpdateNotify);
}

void CSettingDlg::Apply() {
    const bool auto_update = !IsChecked(kUpdateNever);
    const bool auto_install = auto_update && IsChecked(kUpdateAutomatic);
    const bool auto_start = IsChecked(kAutoStart);
    const int standby = IsChecked(kStandbyServer) ? 1 : 0;
    // CanUpdate: 0 never, 1 tell me, 2 automatic.
    store_.Locked([&](config::ModelStore& store) {
        if (store.auto_update != auto_update || store.auto_install != auto_install) {
            store.auto_update = auto_update;
            store.auto_install = auto_install;
            store.WriteText("General", "CanUpdate", !auto_update ? "0" : auto_install ? "2" : "1");
        }
    });
    // The entry is read again now: it may have changed while the dialog was
    // open, and an entry naming a program that is gone counts as off, so
    // that checking the box writes it afresh for this program.
    if (auto_start != ReadAutoStart()) {
        if (auto_start) {
            WriteAutoStart(platform::RunningProgramFile(), app::App().product_name);
        } else {
            RemoveAutoStart();
        }
    }
    // Stored on every apply. The configuration server's addresses follow
    // the flag from the next request on (config/server_addresses.h).
    store_.Locked([&](config::ModelStore& store) {
        store.standby_server = standby;
        store.WriteSettingInt("StandbyServer", standby);
    });
}

void CSettingDlg::OnClick(ui::TNotify& notify) {
    if (notify.sender == nullptr) {
        return;
    }
    const std::string& name = notify.sender->name();
    if (std::find(std::begin(kUpdateModes), std::end(kUpdateModes), name) !=
        std::end(kUpdateModes)) {
        // A click on the chosen option keeps it chosen.
        ChooseUpdateMode(name.c_str());
    } else if (name == "btnYes") {
        Apply();
        Close();
    } else if (name == "btnNo" || name == "btnClose") {
        Close();
    } else if (name == "btnDefault") {
        SetDefaults();
    }
}

void ShowSettingDialog(ui::WindowHandle owner, config::CModelConfig& store) {
    auto dialog = std::make_unique<CSettingDlg>(store);
    if (!dialog->Create(owner, "", ui::kDialogStyle)) {
        return;
    }
    CSettingDlg* shown = dialog.release();  // deletes itself with its window
    shown->CenterWindow();
    shown->ShowModal();
}

}  // namespace lumbra::dialogs
