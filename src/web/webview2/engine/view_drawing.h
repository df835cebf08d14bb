#pragma once
// How a browser's page is drawn.

#include <webkit2/webkit2.h>

namespace lumbra::webview2::engine {

// Sets up how the view draws its page:
//
// - With the processor instead of compositing through OpenGL. The chat page
//   is text and a message box. Composited, every change of it, down to each
//   blink of the box's caret (about twice a second for as long as the window
//   has the focus), goes through a GL compositing pass in the page's process
//   and a new frame for the window; without graphics hardware (a virtual
//   display, many remote desktops and virtual machines) that GL is a
//   software rasteriser, and a window at rest used about three times the
//   processor time it does when only the caret's small rectangle is painted
//   again.
//
// - A desktop that turns the cursor's blinking off (GTK's gtk-cursor-blink)
//   gets a caret that stays shown without being drawn again. WebKitGTK reads
//   that setting, but its caret then re-arms a timer without delay for as
//   long as it is shown, which costs more than blinking does; a blink so
//   slow that it never comes (a day each way) looks the same and costs
//   nothing. The setting is the program's, so the program's own text boxes
//   keep their caret still as well, which is what the desktop asked for.
void SetUpDrawing(WebKitWebView* view);

// Milliseconds of one blink of a caret that stays still: a day on and a day
// off, short enough that the text boxes of GTK can still compute with it.
inline constexpr int kStillCaretBlinkMs = 24 * 60 * 60 * 1000;

}  // namespace lumbra::webview2::engine
