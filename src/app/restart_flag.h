#pragma once
// The process-wide restart flag: set by the commands that end the program in
// order to start it again (language switch, reset, runtime install), read by
// the end of the run after the main window is gone.

namespace lumbra::app {

void RequestRestart();
bool RestartRequested();

}  // namespace lumbra::app
