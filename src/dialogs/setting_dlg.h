#pragma once
// Corvane's settings dialog: what starts at log-on (nothing, the assistant in
// the background, or Corvane: start_at_login.h), what the
// daily update check does with a new version (install it automatically, tell
// the user, or nothing: three options of which one is chosen), the standby
// configuration server and the network settings (proxy, extra certificate
// authority file), and the spending caps per day and per month in the
// gateway's file (spending_caps_fields.h, shared with Parlette's settings).
// It shows the
// current state when it opens and stores the options only on "btnYes";
// "btnDefault" only sets the check boxes to their defaults.
//
// The two flags live in the process's store: the automatic update check
// starts on and the standby server off in every run (the values written to
// Config.ini are not read back at start-up).
//
// A line under the options says where the keys are kept: the desktop's
// keyring, or the private file of the data folder when none answers.

#include <string>

#include "app/base_window.h"
#include "config/model_config.h"

namespace lumbra::dialogs {

class CSettingDlg : public app::MyBaseWindow {
  public:
    explicit CSettingDlg(config::CModelConfig& store = config::ModelConfig()) : store_(store) {}

    void OnFinalMessage(ui::WindowHandle) override { delete this; }
    void OnClick(ui::TNotify& notify) override;
    void Notify(ui::TNotify& notify) override;
    std::string GetSkinFile() const override { return "dlg_setting.xml"; }
    // The library's own keys: Escape closes, storing nothing.
    bool ResponseDefaultKeyEvent(int key) override {
        return ui::Window::ResponseDefaultKeyEvent(key);
    }
    void InitWindow() override;

  private:
    void Apply();
    void SetDefaults();
    void ShowSecretPlace();
    bool IsChecked(const char* option) const;
    void SetChecked(const char* option, bool checked);
    void ChooseUpdateMode(const char* option);
    void ShowNetworkSettings();
    void ApplyNetworkSettings();
    void SetText(const char* edit, const std::string& text);
    std::string Text(const char* edit) const;
    // False, after telling the user, when the extra authority file named
    // cannot be read: the dialog then stays open.
    bool CheckExtraCaFile();
    void BrowseExtraCaFile();

    config::CModelConfig& store_;
    // The proxy password as the dialog showed it: the stored one is only
    // replaced when the user changed the field, since it is not read at all
    // while no manual login is in use.
    std::string shown_password_;
};

// Shows the dialog modally over `owner`, centred on it; returns once it is
// closed. A dialog that cannot be made is passed over silently.
void ShowSettingDialog(ui::WindowHandle owner, config::CModelConfig& store = config::ModelConfig());

}  // namespace lumbra::dialogs
