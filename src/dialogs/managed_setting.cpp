/*
 * Disables the controls of each policy-locked setting in a dialog and appends the translated
 * managed message to its label. The lock for each entry is read from the app context's policy.
 */
#include "dialogs/managed_setting.h"

#include <string>
#include <string_view>

#include "app/app_context.h"
#include "app/language_file.h"
#include "app/settings_policy.h"

namespace lumbra::dialogs {

bool IsManaged(const ManagedSetting& managed) {
    // Asks the policy by the setting's section and key; the labels and controls play no part.
    return app::PolicyLocks(app::App(), managed.setting.section, managed.setting.key);
}

void ShowManagedSettings(ui::Window& dialog, std::span<const ManagedSetting> settings) {
    const std::string message = app::GetText("ManagedByOrganisation", "UI");
    for (const ManagedSetting& managed : settings) {
        if (!IsManaged(managed)) {
            continue;
        }
        // Null slots of `controls` are skipped without a lookup.
        for (const char* name : managed.controls) {
            if (ui::Control* control = name != nullptr ? dialog.FindControl(name) : nullptr) {
                control->SetEnabled(false);
                control->SetToolTip(message);
            }
        }
        // A label that names two locked settings says it once.
        if (ui::Control* label = dialog.FindControl(managed.label)) {
            std::string text = label->GetText();
            if (text.ends_with(message)) {
                continue;
            }
            // A heading's colon would come before the words, not after.
            for (const std::string_view colon : {":", "\uFF1A"}) {
                if (text.ends_with(colon)) {
                    text.resize(text.size() - colon.size());
                }
            }
            label->SetText(text.append(" \u2014 ").append(message));
        }
    }
}

}  // namespace lumbra::dialogs
