#pragma once
// What starts when the user logs on, as one choice of three that both
// programs' settings show: nothing, the assistant in the background
// (Parlette with its window hidden, keeping the gateway running), or
// Corvane as it always could. The choice lives only in the autostart
// entries on disk (autostart.h), so both programs read the same state and
// at most one entry exists once a choice is applied.

#include <string>

namespace lumbra::dialogs {

enum class StartAtLogin { Off, Assistant, Corvane };

// The program files the entries name.
struct StartPrograms {
    std::string corvane;
    std::string assistant;
};

// The running program's own file, and the other program beside it in the
// program folder.
StartPrograms InstalledStartPrograms();

// Corvane's entry wins over the assistant's when both are there (as an
// older run may have left them); an entry naming a program that is gone
// counts as absent.
StartAtLogin ReadStartAtLogin();

// Writes the chosen entry for `programs` and removes the other; Off removes
// both. False when the chosen entry could not be written.
bool ApplyStartAtLogin(StartAtLogin choice, const StartPrograms& programs);

}  // namespace lumbra::dialogs
