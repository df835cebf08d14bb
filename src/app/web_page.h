#pragma once
// Opening a web address in the user's browser: the desktop's default handler
// for the address first, then the first browser command found on the PATH.

#include <string>

#include "ui/messages.h"

namespace lumbra::app {

// True when a handler or a browser was started. `owner` is the window the
// request comes from (the desktop places the browser itself).
bool OpenWebPage(ui::WindowHandle owner, const std::string& address);

}  // namespace lumbra::app
