#pragma once
// The passphrase of a backup. Backing up asks for it twice (it may stay
// empty: the keys are then left out); restoring a backup with sealed keys
// asks for it once, or lets the user go on without the keys.

#include <optional>
#include <string>

#include "app/base_window.h"

namespace lumbra::dialogs {

enum class PassphraseUse { kBackup, kRestore };

struct PassphraseAnswer {
    bool accepted = false;  // false: cancelled
    // Empty: no passphrase (backing up without keys, or restoring without them).
    std::string passphrase;
};

class CPassphraseDlg : public app::MyBaseWindow {
  public:
    explicit CPassphraseDlg(PassphraseUse use, PassphraseAnswer* answer)
        : use_(use), answer_(answer) {}

    void OnFinalMessage(ui::WindowHandle) override { delete this; }
    void OnClick(ui::TNotify& notify) override;
    std::string GetSkinFile() const override { return "dlg_passphrase.xml"; }
    bool ResponseDefaultKeyEvent(int key) override {
        return ui::Window::ResponseDefaultKeyEvent(key);
    }
    void InitWindow() override;

  private:
    std::string Text(const char* edit) const;

    PassphraseUse use_;
    PassphraseAnswer* answer_;
};

PassphraseAnswer AskPassphrase(ui::WindowHandle owner, PassphraseUse use);

}  // namespace lumbra::dialogs
