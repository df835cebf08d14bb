#pragma once
// The message loops of the UI thread: the main loop runs until a window
// posts the quit message; modal windows run nested loops inside it. The quit
// message ends every loop that runs, the nested ones first, so a modal
// dialog that is still open when the main window closes does not keep the
// program alive (the platform the design comes from behaves the same way).

// GLib's own declaration, so that this header needs no GLib header.
typedef struct _GMainLoop GMainLoop;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace lumbra::ui {

// Returns the exit code given to PostQuitMessage.
int RunMessageLoop();

// Ends every running loop once the current message is handled; from any
// thread. A quit posted before the main loop starts ends it at once.
void PostQuitMessage(int exit_code);

// Runs `loop` nested in whatever runs now (a modal window's loop). It ends
// when the loop is quit, or when the quit message is posted; with a quit
// already posted it does not run at all. True when the quit message ended it.
bool RunNestedLoop(GMainLoop* loop);

}  // namespace lumbra::ui
