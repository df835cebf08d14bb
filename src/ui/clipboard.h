#pragma once
// The desktop's clipboard (the one Ctrl+V pastes from).

#include <string>

namespace lumbra::ui {

// Puts `text` on the clipboard, on the user-interface thread; false when
// there is no display.
bool CopyToClipboard(const std::string& text);

// What the clipboard holds as text now ("" when nothing); waits for the
// owner's answer, so it is for tests and the user-interface thread only.
std::string ClipboardText();

}  // namespace lumbra::ui
