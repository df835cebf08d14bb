#include "dialogs/spending_caps_fields.h"

#include <cstdio>
#include <optional>
#include <string>

#include "app/app_context.h"
#include "app/language_file.h"
#include "app/message_dialog.h"
#include "app/settings_layout.h"
#include "dialogs/managed_setting.h"
#include "gateway/spending_caps.h"

namespace lumbra::dialogs {
namespace {

constexpr const char* kCurrencyLabels[] = {"labDailyCurrency", "labMonthlyCurrency"};

// A locked cap says so on the caps' heading, which has the width for it; its
// field is the one disabled.
constexpr ManagedSetting kManagedCaps[] = {
    {app::settings::kDailySpendingCap, "labCaps", {kDailyCapField}},
    {app::settings::kMonthlySpendingCap, "labCaps", {kMonthlyCapField}},
};

// "2.5" for 2.5: the shortest text that reads back as the amount.
std::string CapText(const std::optional<double>& cap) {
    if (!cap) {
        return {};
    }
    char text[32];
    std::snprintf(text, sizeof text, "%g", *cap);
    return text;
}

}  // namespace

void ShowSpendingCaps(ui::Window& window) {
    const config::SpendingCaps caps = config::EffectiveSpendingCaps(app::App().data_folder);
    if (ui::Control* daily = window.FindControl(kDailyCapField)) {
        daily->SetText(CapText(caps.daily));
    }
    if (ui::Control* monthly = window.FindControl(kMonthlyCapField)) {
        monthly->SetText(CapText(caps.monthly));
    }
    for (const char* name : kCurrencyLabels) {
        if (ui::Control* label = window.FindControl(name)) {
            label->SetText(caps.currency);
        }
    }
    ShowManagedSettings(window, kManagedCaps);
}

void ClearSpendingCaps(ui::Window& window) {
    for (const ManagedSetting& managed : kManagedCaps) {
        ui::Control* field = window.FindControl(managed.controls[0]);
        if (field != nullptr && !IsManaged(managed)) {
            field->SetText("");
        }
    }
}

bool ApplySpendingCaps(ui::Window& window) {
    const ui::Control* daily = window.FindControl(kDailyCapField);
    const ui::Control* monthly = window.FindControl(kMonthlyCapField);
    if (daily == nullptr || monthly == nullptr) {
        return true;
    }
    // A locked cap keeps the policy's amount whatever its field holds.
    const config::SpendingCaps shown = config::EffectiveSpendingCaps(app::App().data_folder);
    const auto day = IsManaged(kManagedCaps[0]) ? std::optional(shown.daily)
                                                : config::ParseCap(daily->GetText());
    const auto month = IsManaged(kManagedCaps[1]) ? std::optional(shown.monthly)
                                                  : config::ParseCap(monthly->GetText());
    if (!day || !month) {
        app::ShowMessage(window.handle(), app::GetText("CapInvalid", "Message"),
                         app::GetText("Title", "Message"), app::MB_ICONWARNING, false);
        return false;
    }
    const std::string& data_folder = app::App().data_folder;
    config::SpendingCaps caps = config::ReadSpendingCaps(data_folder);
    if (shown.daily != *day || shown.monthly != *month) {
        // The user's own choice from now on: a cap the organisation only
        // presets no longer fills in one left off.
        app::WriteSetting(app::App(), app::settings::kSpendingCapsChosen, 1);
    }
    if (caps.daily != *day || caps.monthly != *month) {
        caps.daily = *day;
        caps.monthly = *month;
        // No configuration yet means no gateway to hold to a cap either.
        config::WriteSpendingCaps(data_folder, caps);
    }
    return true;
}

}  // namespace lumbra::dialogs
