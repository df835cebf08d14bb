#pragma once
// The profiles in both programs' main menus: the layout holds a few numbered
// slots ("menuProfile0" ...) with the user data "menuProfile" under one
// "Profiles" item; each open menu names them after the profiles, checks the
// one in use and hides the slots left over.

#include <optional>
#include <string>

#include "ui/menu.h"

namespace lumbra::dialogs {

inline constexpr char kProfileItemData[] = "menuProfile";
inline constexpr int kProfileSlots = 8;

void PrepareProfileItems(ui::MenuWindow& menu, const std::string& data_folder);

// The id of the profile a clicked slot stands for.
std::optional<std::string> ProfileOfItem(const ui::MenuCommand& command,
                                         const std::string& data_folder);

// The name a profile is shown under: its own, else the first's own text.
std::string ProfileDisplayName(const std::string& id, const std::string& name);

}  // namespace lumbra::dialogs
