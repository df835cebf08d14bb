#include "dialogs/setting_dlg.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>

#include "app/app_context.h"
#include "app/language_file.h"
#include "app/message_dialog.h"
#include "app/settings_layout.h"
#include "app/startup.h"
#include "dialogs/managed_setting.h"
#include "dialogs/spending_caps_fields.h"
#include "dialogs/start_at_login.h"
#include "dialogs/start_at_login_choice.h"
#include "platform/file_system.h"
#include "provision/network_settings.h"
#include "ui/folder_chooser.h"

namespace lumbra::dialogs {
namespace {

// What the daily check does with a new version; exactly one is chosen.
constexpr char kUpdateAutomatic[] = "optUpdateAuto";
constexpr char kUpdateNotify[] = "optUpdateNotify";
constexpr char kUpdateNever[] = "optUpdateNever";
constexpr const char* kUpdateModes[] = {kUpdateAutomatic, kUpdateNotify, kUpdateNever};
constexpr char kStandbyServer[] = "optStandbyServer";
constexpr char kSecretPlace[] = "txtSecretPlace";
constexpr char kProxySystem[] = "optProxySystem";
constexpr char kProxyManual[] = "optProxyManual";
constexpr char kProxyNone[] = "optProxyNone";
constexpr char kProxyAddress[] = "edtProxyAddress";
constexpr char kProxyUser[] = "edtProxyUser";
constexpr char kProxyPassword[] = "edtProxyPassword";
constexpr char kExtraCaFile[] = "edtExtraCaFile";
constexpr char kBrowseCaFile[] = "btnBrowseCaFile";

namespace settings = app::settings;
// What an organisation may lock here, and the controls that then say so.
constexpr ManagedSetting kManagedSettings[] = {
    {settings::PolicyEntry(settings::kCanUpdate),
     "labUpdate",
     {kUpdateAutomatic, kUpdateNotify, kUpdateNever}},
    {settings::PolicyEntry(settings::kStandbyServer), kStandbyServer, {kStandbyServer}},
    {settings::PolicyEntry(settings::kProxyMode),
     "lblNetwork",
     {kProxySystem, kProxyManual, kProxyNone}},
    {settings::PolicyEntry(settings::kProxyAddress), "lblProxyAddress", {kProxyAddress}},
    {settings::PolicyEntry(settings::kProxyUser), "lblProxyUser", {kProxyUser}},
    {settings::PolicyEntry(settings::kExtraCaFile),
     "lblExtraCaFile",
     {kExtraCaFile, kBrowseCaFile}},
};

// Whether the organisation locks the setting whose controls include `control`.
bool Managed(const char* control) {
    for (const ManagedSetting& managed : kManagedSettings) {
        for (const char* name : managed.controls) {
            if (name != nullptr && std::string_view(name) == control) {
                return IsManaged(managed);
            }
        }
    }
    return false;
}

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

void CSettingDlg::SetText(const char* edit, const std::string& text) {
    if (auto* box = FindControlAs<ui::Edit>(edit)) {
        box->SetText(text);
    }
}

std::string CSettingDlg::Text(const char* edit) const {
    const auto* box = FindControlAs<ui::Edit>(edit);
    return box == nullptr ? std::string() : box->GetText();
}

void CSettingDlg::ShowNetworkSettings() {
    const std::string config_ini =
        store_.Locked([](const config::ModelStore& store) { return store.SharedIniPath(); });
    const provision::NetworkSettings network = provision::ReadNetworkSettings(config_ini);
    SetChecked(kProxySystem, network.mode == provision::ProxyMode::System);
    SetChecked(kProxyManual, network.mode == provision::ProxyMode::Manual);
    SetChecked(kProxyNone, network.mode == provision::ProxyMode::None);
    SetText(kProxyAddress, network.proxy_address);
    SetText(kProxyUser, network.proxy_user);
    shown_password_ = network.proxy_password.reveal();
    SetText(kProxyPassword, shown_password_);
    SetText(kExtraCaFile, network.extra_ca_file);
}

void CSettingDlg::ApplyNetworkSettings() {
    provision::NetworkSettings network;
    network.mode = IsChecked(kProxyManual) ? provision::ProxyMode::Manual
                   : IsChecked(kProxyNone) ? provision::ProxyMode::None
                                           : provision::ProxyMode::System;
    network.proxy_address = Text(kProxyAddress);
    network.proxy_user = Text(kProxyUser);
    const std::string password = Text(kProxyPassword);
    network.proxy_password = app::SecretText(password);
    network.extra_ca_file = Text(kExtraCaFile);
    const std::string config_ini =
        store_.Locked([](const config::ModelStore& store) { return store.SharedIniPath(); });
    provision::WriteNetworkSettings(config_ini, network,
                                    password == shown_password_
                                        ? provision::PasswordWrite::KeepStored
                                        : provision::PasswordWrite::Store);
}

bool CSettingDlg::CheckExtraCaFile() {
    const std::string file = Text(kExtraCaFile);
    std::error_code error;
    if (file.empty() ||
        (std::filesystem::is_regular_file(file, error) && ::access(file.c_str(), R_OK) == 0)) {
        return true;
    }
    app::ShowMessage(handle(), app::FormatText(app::GetText("ExtraCaFileMissing", "Message"), file),
                     app::GetText("Title", "Message"), app::MB_ICONERROR, false);
    if (auto* box = FindControlAs<ui::Edit>(kExtraCaFile)) {
        gtk_widget_grab_focus(box->widget());
    }
    return false;
}

void CSettingDlg::BrowseExtraCaFile() {
    if (const auto chosen =
            ui::ChooseFile(handle(), app::GetText("ExtraCaFileTitle", "UI"), Text(kExtraCaFile))) {
        SetText(kExtraCaFile, *chosen);
    }
}

// The three proxy choices exclude each other, and one of them is always on.
void CSettingDlg::Notify(ui::TNotify& notify) {
    if (notify.type == "selectchanged" && notify.sender != nullptr) {
        const std::string& name = notify.sender->name();
        const char* choices[] = {kProxySystem, kProxyManual, kProxyNone};
        for (const char* choice : choices) {
            if (name != choice) {
                continue;
            }
            // Changed without notice, so that these changes come back
            // here no more.
            const auto set_quietly = [this](const char* option, bool checked) {
                if (auto* box = FindControlAs<ui::Option>(option)) {
                    box->Selected(checked, false);
                }
            };
            if (!IsChecked(choice)) {
                set_quietly(choice, true);  // turning the chosen one off keeps it on
                return;
            }
            for (const char* other : choices) {
                if (other != choice) {
                    set_quietly(other, false);
                }
            }
        }
    }
    app::MyBaseWindow::Notify(notify);
}

// The check boxes are set before the window first shows, so that it never
// shows a state other than the current one.
void CSettingDlg::InitWindow() {
    const auto [auto_update, auto_install, standby] =
        store_.Locked([](const config::ModelStore& store) {
            return std::tuple{store.auto_update, store.auto_install, store.standby_server != 0};
        });
    ShowStartAtLogin(*this, ReadStartAtLogin());
    ChooseUpdateMode(!auto_update ? kUpdateNever : auto_install ? kUpdateAutomatic : kUpdateNotify);
    SetChecked(kStandbyServer, standby);
    ShowSecretPlace();
    ShowNetworkSettings();
    ShowManagedSettings(*this, kManagedSettings);
    ShowSpendingCaps(*this);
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

// What the organisation locks keeps its value.
void CSettingDlg::SetDefaults() {
    ShowStartAtLogin(*this, StartAtLogin::Off);
    if (!Managed(kStandbyServer)) {
        SetChecked(kStandbyServer, false);
    }
    if (!Managed(kUpdateNotify)) {
        ChooseUpdateMode(kUpdateNotify);
    }
    if (!Managed(kProxySystem)) {
        SetChecked(kProxySystem, true);
    }
    ClearSpendingCaps(*this);
}

void CSettingDlg::Apply() {
    const bool auto_update = !IsChecked(kUpdateNever);
    const bool auto_install = auto_update && IsChecked(kUpdateAutomatic);
    const StartAtLogin start_at_login = ChosenStartAtLogin(*this);
    const int standby = IsChecked(kStandbyServer) ? 1 : 0;
    // CanUpdate: 0 never, 1 tell me, 2 automatic.
    store_.Locked([&](config::ModelStore& store) {
        if (store.auto_update != auto_update || store.auto_install != auto_install) {
            store.auto_update = auto_update;
            store.auto_install = auto_install;
            store.Write(app::settings::kCanUpdate, !auto_update ? 0 : auto_install ? 2 : 1);
        }
    });
    // Applied on every OK, whatever Parlette's dialog (the same choice) did
    // while this one was open: the chosen entry is written for the programs
    // of this folder, so a stale one naming a program that is gone is
    // replaced, and the other entry goes.
    ApplyStartAtLogin(start_at_login, InstalledStartPrograms());
    // Stored on every apply. The configuration server's addresses follow
    // the flag from the next request on (config/server_addresses.h).
    store_.Locked([&](config::ModelStore& store) {
        store.standby_server = standby;
        store.Write(app::settings::kStandbyServer, standby);
    });
    ApplyNetworkSettings();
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
        // Either check keeps the dialog open with nothing stored; the caps
        // are written only when both read as amounts.
        if (CheckExtraCaFile() && ApplySpendingCaps(*this)) {
            Apply();
            Close();
        }
    } else if (name == kBrowseCaFile) {
        BrowseExtraCaFile();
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
