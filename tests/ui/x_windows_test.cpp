// The tests' view of the display from outside must survive windows of other
// programs that go away while it looks at them: a window gone between being
// listed and being asked about, or sent a close request, used to end the
// whole test program through Xlib's default error handler.

#include "support/x_windows.h"

#include <gtest/gtest.h>

#include <memory>

// After the test framework: Xlib's macros (None, Bool, ...) break its headers.
#include <X11/Xlib.h>

namespace lumbra::test {
namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

TEST(XWindowsTest, AWindowThatIsGoneEndsNothing) {
    const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        GTEST_SKIP() << "no display";
    }
    const Window window = XCreateSimpleWindow(display.get(), DefaultRootWindow(display.get()), 0, 0,
                                              100, 100, 0, 0, 0);
    XDestroyWindow(display.get(), window);
    XSync(display.get(), False);

    RequestClose(window);
    for (const XWindowInfo& info : TopLevelWindows()) {
        EXPECT_NE(info.id, window);
    }
}

}  // namespace
}  // namespace lumbra::test
