#pragma once
// The plain message box of the toolkit, without any skin: for the start-up
// failures that happen before a skin pack is usable.

#include <string_view>

namespace lumbra::ui {

enum class SystemIcon { None, Information, Error };

void ShowSystemMessageBox(std::string_view text, std::string_view caption, SystemIcon icon);

}  // namespace lumbra::ui
