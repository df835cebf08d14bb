#pragma once
// The title bar both main windows draw themselves: the title label
// "txtProduct" and the window buttons "btnClose", "btnMax", "btnRestore" and
// "btnMin" of their layouts.

#include <cstdint>
#include <string>

#include "ui/window.h"

namespace lumbra::app {

// "<branding title, or the text `name_key` of the UI section>  <short
// version, unless the branding hides it>".
std::string TitleBarText(const char* name_key);

// Puts `text` into the window's title label, when its layout has one.
void ShowTitleBarText(ui::Window& window, const std::string& text);

// Answers a click on one of the window buttons; false when `button` names
// none of them. Close posts WM_CLOSE with `close_reason` as its lparam.
bool ClickTitleBarButton(ui::Window& window, const std::string& button, std::intptr_t close_reason);

}  // namespace lumbra::app
