#pragma once
// How a browser's page is drawn.

#include <webkit2/webkit2.h>

namespace lumbra::webview2::engine {

// Draws the view's page with the processor instead of compositing it
// through OpenGL.
//
// The chat page is text and a message box. Composited, every change of it,
// down to each blink of the box's caret (about twice a second for as long
// as the window has the focus), goes through a GL compositing pass in the
// page's process and a new frame for the window; without graphics hardware
// (a virtual display, many remote desktops and virtual machines) that GL is
// a software rasteriser, and a window at rest used about three times the
// processor time it does when only the caret's small rectangle is painted
// again.
void DrawWithoutCompositing(WebKitWebView* view);

}  // namespace lumbra::webview2::engine
