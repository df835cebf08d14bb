/*
 * Warps the default screen's pointer to its bottom-right pixel and syncs so the move happens
 * before the display is closed; without a display it does nothing.
 */
#include "screen_pointer.h"

#include <X11/Xlib.h>

namespace lumbra::test {

void MovePointerAway() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return;
    }
    const int screen = DefaultScreen(display);
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0,
                 DisplayWidth(display, screen) - 1, DisplayHeight(display, screen) - 1);
    XSync(display, False);
    XCloseDisplay(display);
}

}  // namespace lumbra::test
