#pragma once
// The commands of Corvane's main menu, run on the user-interface thread when
// the main window receives an item's click. Items are told apart by their
// names, compared exactly; the language items (user data "menuLang") belong
// to the window's language switch and are not handled here.

#include <string>

#include "ui/messages.h"
#include "update/update_check.h"

namespace lumbra::deployer {

// Runs the command of the clicked item for the main window `main_window`.
// False when the item names no command here (it then does nothing).
bool RunMenuCommand(ui::WindowHandle main_window, const ui::MenuCommand& command);

// "menuUpdate": the update checker asked now; its dialog when a newer
// version exists, and the end of the program when the setup program is to
// run. While the checker runs its own check the user is only told so.
void CheckForUpdateNow(ui::WindowHandle main_window, update::CUpdate& checker = update::Updater());

// "menuResetEnv": after the user agrees, the per-user Config.ini is deleted,
// API keys held in clear in the gateway's configuration are taken out of it,
// the product's Parlette and gateway processes are ended, and the program
// closes to start again. The runtime bundle, the rest of the gateway's
// configuration, the workspace and the log stay.
void ResetEnvironment(ui::WindowHandle main_window);

// A profile slot of the menu: the gateway and Parlette end, the profile is
// put in use, its gateway starts when the other one ran, and Corvane starts
// again on the profile's selection.
void SwitchCorvaneProfile(ui::WindowHandle main_window, const std::string& profile);

}  // namespace lumbra::deployer
