#pragma once
// Where the keyboard goes while the browser's window is active.

#include <webkit2/webkit2.h>

namespace lumbra::webview2::engine {

// Gives the view the keyboard focus whenever the window it is shown in
// becomes active, and when it is shown in a window that is active already.
// The page may focus its own text box, and draws its caret there, but keys
// reach the page only through the view's focus: without it a user who opens
// the chat and starts typing, or presses Tab, reaches nothing until a click
// into the page.
void KeepFocusWithActiveWindow(WebKitWebView* view);

}  // namespace lumbra::webview2::engine
