#pragma once
// Looks at the top-level windows of the test display from outside, the way
// a user sees them: which process owns a window, its title, whether it is
// shown; and closes a window as the window manager's close button would.

#include <sys/types.h>

#include <string>
#include <vector>

namespace lumbra::test {

struct XWindowInfo {
    unsigned long id = 0;
    pid_t pid = 0;
    std::string title;
    bool viewable = false;
    int width = 0;
    int height = 0;
};

std::vector<XWindowInfo> TopLevelWindows();

// Windows of the process with this title (any title when empty).
std::vector<XWindowInfo> WindowsOf(pid_t pid, const std::string& title = {});

// Sends WM_DELETE_WINDOW to the window.
void RequestClose(unsigned long window);

}  // namespace lumbra::test
