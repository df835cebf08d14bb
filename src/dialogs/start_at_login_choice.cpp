/*
 * Maps the three start-at-login radio options of a settings layout to StartAtLogin values, using
 * one table both to show a choice and to read it back.
 */
#include "dialogs/start_at_login_choice.h"

#include <utility>

#include "ui/controls.h"

namespace lumbra::dialogs {
namespace {

constexpr std::pair<const char*, StartAtLogin> kOptions[] = {
    {kStartOff, StartAtLogin::Off},
    {kStartAssistant, StartAtLogin::Assistant},
    {kStartCorvane, StartAtLogin::Corvane},
};

}  // namespace

void ShowStartAtLogin(ui::Window& window, StartAtLogin choice) {
    for (const auto& [name, state] : kOptions) {
        if (auto* option = window.FindControlAs<ui::Option>(name)) {
            // Set without notification, so showing the current state sends no selection events.
            option->Selected(state == choice, false);
        }
    }
}

StartAtLogin ChosenStartAtLogin(const ui::Window& window) {
    for (const auto& [name, state] : kOptions) {
        const auto* option = window.FindControlAs<ui::Option>(name);
        if (option != nullptr && option->IsSelected()) {
            return state;
        }
    }
    // Reads as Off when no option is selected or the layout lacks the options.
    return StartAtLogin::Off;
}

}  // namespace lumbra::dialogs
