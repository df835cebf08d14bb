#pragma once
// Corvane's profile manager: the profiles, one chosen, and what can be done
// with the chosen one: rename it, duplicate it (its whole setup, keys
// included) or delete it after the user agreed (never the one in use, never
// the first). Switching stays in the menu.

#include <string>
#include <vector>

#include "app/base_window.h"
#include "profiles/profile_list.h"

namespace lumbra::dialogs {

class CProfilesDlg : public app::MyBaseWindow {
  public:
    void OnFinalMessage(ui::WindowHandle) override { delete this; }
    void OnClick(ui::TNotify& notify) override;
    void Notify(ui::TNotify& notify) override;
    std::string GetSkinFile() const override { return "dlg_profiles.xml"; }
    bool ResponseDefaultKeyEvent(int key) override {
        return ui::Window::ResponseDefaultKeyEvent(key);
    }
    void InitWindow() override;

  private:
    void Show(const std::string& chosen_id);
    void Choose(std::size_t index);
    const profiles::Profile* Chosen() const;
    void Rename();
    void Duplicate();
    void Delete();

    std::vector<profiles::Profile> list_;
    std::size_t chosen_ = 0;
};

void ShowProfilesDialog(ui::WindowHandle owner);

}  // namespace lumbra::dialogs
