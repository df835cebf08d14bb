#pragma once
// The start-at-login choice as a settings layout shows it: three radio
// buttons of one group, "optStartOff", "optStartAssistant" and
// "optStartCorvane". Corvane's settings and Parlette's start-at-login
// dialog use the same names, so both show the choice alike.

#include "dialogs/start_at_login.h"
#include "ui/window.h"

namespace lumbra::dialogs {

inline constexpr char kStartOff[] = "optStartOff";
inline constexpr char kStartAssistant[] = "optStartAssistant";
inline constexpr char kStartCorvane[] = "optStartCorvane";

// Marks the option of `choice` and takes the marks off the others.
void ShowStartAtLogin(ui::Window& window, StartAtLogin choice);

// The marked option; Off when none is.
StartAtLogin ChosenStartAtLogin(const ui::Window& window);

}  // namespace lumbra::dialogs
