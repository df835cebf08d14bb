#pragma once
// Settings dialogs show a setting that the organisation's policy locks
// (app/settings_policy.h) as such: its controls disabled, and "Managed by
// your organisation" after the text of the label that names the setting and
// as the controls' tooltip. A dialog lists its policy-able settings in a
// table of ManagedSetting and calls ShowManagedSettings once its controls
// show the current values (which for a locked setting are the policy's).

#include <array>
#include <span>

#include "app/settings_layout.h"
#include "ui/window.h"

namespace lumbra::dialogs {

struct ManagedSetting {
    app::settings::PolicySetting setting;
    const char* label;                    // the control whose text names the setting
    std::array<const char*, 4> controls;  // the controls that change it; unused ones null
};

// Whether the policy of the program's context locks the setting.
bool IsManaged(const ManagedSetting& managed);

// Marks every locked setting of `settings` in `dialog`. Missing controls are
// passed over.
void ShowManagedSettings(ui::Window& dialog, std::span<const ManagedSetting> settings);

}  // namespace lumbra::dialogs
