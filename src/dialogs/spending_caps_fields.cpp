#include "dialogs/spending_caps_fields.h"

#include <cstdio>
#include <optional>
#include <string>

#include "app/app_context.h"
#include "app/language_file.h"
#include "app/message_dialog.h"
#include "gateway/spending_caps.h"

namespace lumbra::dialogs {
namespace {

constexpr const char* kCurrencyLabels[] = {"labDailyCurrency", "labMonthlyCurrency"};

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
    const config::SpendingCaps caps = config::ReadSpendingCaps(app::App().data_folder);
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
}

bool ApplySpendingCaps(ui::Window& window) {
    const ui::Control* daily = window.FindControl(kDailyCapField);
    const ui::Control* monthly = window.FindControl(kMonthlyCapField);
    if (daily == nullptr || monthly == nullptr) {
        return true;
    }
    const auto day = config::ParseCap(daily->GetText());
    const auto month = config::ParseCap(monthly->GetText());
    if (!day || !month) {
        app::ShowMessage(window.handle(), app::GetText("CapInvalid", "Message"),
                         app::GetText("Title", "Message"), app::MB_ICONWARNING, false);
        return false;
    }
    const std::string& data_folder = app::App().data_folder;
    config::SpendingCaps caps = config::ReadSpendingCaps(data_folder);
    if (caps.daily != *day || caps.monthly != *month) {
        caps.daily = *day;
        caps.monthly = *month;
        // No configuration yet means no gateway to hold to a cap either.
        config::WriteSpendingCaps(data_folder, caps);
    }
    return true;
}

}  // namespace lumbra::dialogs
