#pragma once
// What the rest of Corvane asks of the update checker: whether its own
// check is running, whether a newer version exists, the update dialog that
// downloads the setup program, and the start of that program once Corvane
// has ended.
//
// Until the self-update is in place the checker never runs a check of its
// own and knows of no newer version.

#include "ui/messages.h"

namespace lumbra::update {

// The setup program the update dialog downloads into the data folder.
inline constexpr char kSetupProgramName[] = "LumbraKestruneSetup.exe";

// True while the automatic check runs.
bool IsChecking();

// Asks now whether a newer version than the running one exists. Runs on the
// user-interface thread and returns when the answer is known.
bool HasNewerVersion();

// The update dialog with its download section, modal, owned by `owner`. True
// when it reports that the setup program was downloaded.
bool ShowUpdateDialog(ui::WindowHandle owner);

// Has the downloaded setup program started once the program ends.
void RunSetupAtExit();

}  // namespace lumbra::update
