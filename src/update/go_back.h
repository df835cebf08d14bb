#pragma once
// Going back to the version the setup program kept: the main menu's
// "menuGoBack" item, shown only when there is a kept folder (its text names
// the kept version). After the user agrees, the kept folder is checked
// against its signed list of files; the version gone back from is noted so
// that the daily check does not offer it again; then the program folder's
// install helper waits for the programs to end, puts the kept folder in
// place of the running one and starts Corvane from it, while this program
// closes. The user's data folder is not touched.

#include <optional>
#include <string>

#include "ui/messages.h"
#include "update/update_check.h"

namespace lumbra::ui {
class MenuWindow;
}

namespace lumbra::update {

inline constexpr char kGoBackItem[] = "menuGoBack";

// The version the main menu offers to go back to; nothing when the program
// folder keeps no earlier version (or the package manager installed it).
std::optional<std::string> GoBackVersion(const CUpdate& checker);

// Names the kept version in the open menu's item, or takes the item away
// when there is none.
void PrepareGoBackItem(ui::MenuWindow& menu, const CUpdate& checker = Updater());

// The menu command. True when the swap was started and the main window
// asked to close.
bool GoBackToKeptVersion(ui::WindowHandle main_window, CUpdate& checker = Updater());

}  // namespace lumbra::update
