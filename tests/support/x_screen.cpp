/*
 * Drives the test's X display: it starts openbox and waits for it to announce itself, fakes key
 * presses through the XTest extension, and samples screen pixels for comparison. Each helper opens
 * its own connection from DISPLAY and closes it on return through DisplayPtr, so no state is kept
 * between calls. A display that cannot be opened makes a helper do nothing or return empty.
 */
#include "support/x_screen.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/process.h"

namespace lumbra::test {
namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A window manager announces itself with a window named on the root window.
bool WindowManagerAnnounced() {
    const DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        return false;
    }
    // With only_if_exists set, an atom that no client has ever interned comes back as None, so no
    // window manager has set it.
    const Atom check = XInternAtom(display.get(), "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) {
        return false;
    }
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // One window-typed item is read from the root window; any other result counts as no
    // announcement.
    const bool found =
        XGetWindowProperty(display.get(), DefaultRootWindow(display.get()), check, 0, 1, False,
                           XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
        data != nullptr && items == 1;
    if (data != nullptr) {
        XFree(data);
    }
    return found;
}

void SendKey(Display* display, KeySym symbol) {
    // A code of 0 means the current keymap has no key for the symbol, and the key is silently
    // skipped.
    KeyCode code = XKeysymToKeycode(display, symbol);
    if (code == 0) {
        return;
    }
    // A symbol on the key's second level needs Shift.
    const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != symbol &&
                         XkbKeycodeToKeysym(display, code, 0, 1) == symbol;
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    // For 'A' on the key whose first level is 'a', level 0 differs and level 1 matches, so Shift
    // is held around it.
    if (shifted) {
        XTestFakeKeyEvent(display, shift, True, CurrentTime);
    }
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shifted) {
        XTestFakeKeyEvent(display, shift, False, CurrentTime);
    }
    // XSync waits until the server has handled the fake events before the pause begins.
    XSync(display, False);
    // The receiving program reads one key at a time, as from a keyboard.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
}

}  // namespace

PlainWindowManager::PlainWindowManager() {
    const auto pid = platform::StartProcess("/usr/bin/openbox", {"--sm-disable"});
    pid_ = pid.value_or(0);
    // Polls every 50 ms for at most 10 seconds (200 checks); running_ stays false if openbox never
    // announces itself, and a failed start (pid 0) skips the wait.
    for (int waited = 0; pid_ > 0 && waited < 10000 && !running_; waited += 50) {
        running_ = WindowManagerAnnounced();
        if (!running_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

PlainWindowManager::~PlainWindowManager() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        if (!platform::WaitProcess(pid_, 5000)) {
            ::kill(pid_, SIGKILL);
            platform::WaitProcess(pid_, 5000);
        }
    }
}

void TypeText(const std::string& text) {
    const DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        return;
    }
    for (const char c : text) {
        const std::string name = c == ' ' ? "space" : std::string(1, c);
        KeySym symbol = XStringToKeysym(name.c_str());
        // Characters such as '.' are not keysym names (its name is period), so the lookup fails
        // and the fallback applies; a space gets its name above for the same reason.
        if (symbol == NoSymbol) {
            symbol = static_cast<unsigned char>(c);  // Latin-1 symbols are their code
        }
        SendKey(display.get(), symbol);
    }
}

void PressKey(const std::string& key_symbol) {
    const DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        return;
    }
    // "Shift+Tab": the modifiers before the last '+' are held around the key.
    std::vector<KeyCode> held;
    std::string rest = key_symbol;
    for (auto plus = rest.find('+'); plus != std::string::npos && plus + 1 < rest.size();
         plus = rest.find('+')) {
        // For "Control+Shift+a" this holds Control_L and Shift_L and leaves "a" as the key.
        const std::string modifier = rest.substr(0, plus) + "_L";
        held.push_back(XKeysymToKeycode(display.get(), XStringToKeysym(modifier.c_str())));
        rest.erase(0, plus + 1);
    }
    for (const KeyCode code : held) {
        XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
    }
    SendKey(display.get(), XStringToKeysym(rest.c_str()));
    for (auto code = held.rbegin(); code != held.rend(); ++code) {
        XTestFakeKeyEvent(display.get(), *code, False, CurrentTime);
    }
    XSync(display.get(), False);
}

std::vector<std::uint32_t> ScreenPixels(const ScreenArea& area) {
    std::vector<std::uint32_t> pixels;
    const DisplayPtr display(XOpenDisplay(nullptr));
    if (!display || area.width <= 0 || area.height <= 0) {
        return pixels;
    }
    Screen* screen = DefaultScreenOfDisplay(display.get());
    // XGetImage fails for an area reaching outside the root window, so such areas are refused
    // beforehand.
    if (area.x < 0 || area.y < 0 || area.x + area.width > WidthOfScreen(screen) ||
        area.y + area.height > HeightOfScreen(screen)) {
        return pixels;
    }
    XImage* image = XGetImage(display.get(), RootWindowOfScreen(screen), area.x, area.y,
                              static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) {
        return pixels;
    }
    // Pixels come row by row, so a 10 by 4 area gives 40 values and pixel (column, row) sits at
    // row*10+column; the mask keeps the low 24 bits.
    pixels.reserve(static_cast<std::size_t>(area.width) * area.height);
    for (int row = 0; row < image->height; ++row) {
        for (int column = 0; column < image->width; ++column) {
            pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row) & 0xFFFFFF));
        }
    }
    XDestroyImage(image);
    return pixels;
}

double DifferentShare(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    if (a.size() != b.size() || a.empty()) {
        // Lists of unequal or zero length count as entirely different; otherwise, for example, 3
        // differing pixels out of 40 give 0.075.
        return 1;
    }
    std::size_t different = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        different += a[i] != b[i];
    }
    return static_cast<double>(different) / static_cast<double>(a.size());
}

double WaitUntilScreenShows(const ScreenArea& area, const std::vector<std::uint32_t>& before,
                            int limit_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    double different = DifferentShare(ScreenPixels(area), before);
    // Samples every 100 ms until under 1% of the area differs from before, and at least once even
    // with no time left; for a 40-pixel area that needs all 40 equal, since one differing pixel is
    // already 0.025.
    while (different >= 0.01 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        different = DifferentShare(ScreenPixels(area), before);
    }
    return different;
}

}  // namespace lumbra::test
