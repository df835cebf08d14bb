#pragma once
// Looks at the top-level windows of the test display from outside, the way
// a user sees them: which process owns a window, its title, whether it is
// shown, what the screen shows there; and closes a window as the window
// manager's close button would.

#include <sys/types.h>

#include <string>
#include <vector>

namespace lumbra::test {

struct XWindowInfo {
    unsigned long id = 0;
    pid_t pid = 0;
    std::string title;
    bool viewable = false;
    int x = 0;  // on the screen
    int y = 0;
    int width = 0;
    int height = 0;
};

// In stacking order, the bottom one first.
std::vector<XWindowInfo> TopLevelWindows();

// Windows of the process with this title (any title when empty).
std::vector<XWindowInfo> WindowsOf(pid_t pid, const std::string& title = {});

// Sends WM_DELETE_WINDOW to the window.
void RequestClose(unsigned long window);

// The window the window manager made the active one (0 when none is).
unsigned long ActiveWindow();

// What the screen shows in a rectangle (screen coordinates), read back from
// the display as a screenshot would see it, not what a program believes it
// drew.
struct ScreenLook {
    int pixels = 0;
    double black = 0;  // share of pure black pixels: nothing was ever painted there
    double light = 0;  // share of light pixels (background)
    double dark = 0;   // share of dark pixels (text, icons)

    // Painted, mostly light, with something dark (writing) on it.
    bool ShowsText() const { return pixels > 0 && black < 0.2 && light > 0.5 && dark > 0.005; }
};
ScreenLook LookAtScreen(int x, int y, int width, int height);

}  // namespace lumbra::test
