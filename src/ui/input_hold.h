#pragma once
// Waiting on the UI thread without freezing the screen: the main loop keeps
// running, so windows repaint and timers fire, while every keyboard and
// mouse event of the program's windows is held back (as a modal dialog
// holds them), so the user cannot start the same work a second time or
// close the window the work reports to. UI thread only.

#include <functional>

namespace lumbra::ui {

// Runs the main loop until `done` answers true; it is asked every few
// milliseconds.
void WaitWithInputHeld(const std::function<bool()>& done);

}  // namespace lumbra::ui
