#pragma once
// The program's own handling of fatal signals (access violations and the
// like) raised on the UI thread: the fault is logged and the program ends
// cleanly with exit code 0. Faults on other threads crash as usual.

namespace lumbra::app {

void InstallFatalSignalHandler();

}  // namespace lumbra::app
