#pragma once
// The main message loop of a program: runs until a window posts the quit
// message. Modal windows run nested loops of their own (Window::ShowModal).

namespace lumbra::ui {

// Returns the exit code given to PostQuitMessage.
int RunMessageLoop();

// Ends the main loop once the current message is handled; from any thread.
void PostQuitMessage(int exit_code);

}  // namespace lumbra::ui
