#pragma once
// Opening a web address in the user's browser: the desktop's default handler
// for the address first, then the first browser command found on the PATH.

#include <string>

#include "ui/messages.h"

namespace lumbra::app {

// True when a handler or a browser was started. When none could be, the
// user is told so in a message owned by `owner`, which shows the address,
// and the address is put on the clipboard to be pasted into a browser.
bool OpenWebPage(ui::WindowHandle owner, const std::string& address);

}  // namespace lumbra::app
