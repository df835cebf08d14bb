/*
 * Reads the display's window tree, window properties and screen pixels through Xlib, and each
 * public function opens its own connection to the default display and closes it on return.
 * TopLevelWindows walks the root's children and, through AddProgramWindow, descends into windows
 * without a process id until it finds ones carrying _NET_WM_PID, collecting their title, map state
 * and screen position; WindowsOf filters that list. While listing or sending, an IgnoredErrors
 * guard swaps in a handler that swallows X errors, so a window vanishing mid-walk only makes a
 * call fail. LookAtScreen reads back root pixels and sorts them by brightness, while RequestClose
 * and ActiveWindow use the window-manager protocols.
 */
#include "support/x_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <memory>

namespace lumbra::test {
namespace {

// Deleter that lets DisplayPtr close the connection with XCloseDisplay on every return path, early
// ones included.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Does nothing with the error, so Xlib does not take its default action of printing it and exiting
// the process.
int IgnoreError(Display*, XErrorEvent*) {
    return 0;
}

// Windows of other programs can go away between being listed and being
// asked about (or sent a message); Xlib's default handler would end the
// test for that. While this lives, such errors only make the call fail.
class IgnoredErrors {
  public:
    // The handler Xlib had before is kept so the destructor can put it back; the handler is
    // process-wide, so while this lives it covers every display connection, not only this one.
    explicit IgnoredErrors(Display* display)
        : display_(display), previous_(XSetErrorHandler(IgnoreError)) {}
    IgnoredErrors(const IgnoredErrors&) = delete;
    IgnoredErrors& operator=(const IgnoredErrors&) = delete;
    ~IgnoredErrors() {
        XSync(display_, False);  // errors of requests still on their way, too
        // Restored only after the sync; otherwise a late error from a request sent earlier would
        // reach the previous handler.
        XSetErrorHandler(previous_);
    }

  private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*);
};

// The first item of a window's property of the given type; 0 when the
// window has no such property.
unsigned long PropertyItem(Display* display, Window window, const char* name, Atom wanted) {
    // With only_if_exists True the atom is looked up, not created; if the server has never seen
    // the name, no window can carry the property, so 0 comes back without asking for it.
    const Atom property = XInternAtom(display, name, True);
    if (property == None) {
        return 0;
    }
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    unsigned long item = 0;
    // Asks for a single item (length 1) of type `wanted`; a property of another type yields no
    // items, so `item` stays 0.
    if (XGetWindowProperty(display, window, property, 0, 1, False, wanted, &type, &format, &items,
                           &after, &data) == Success &&
        data != nullptr && items == 1) {
        // Xlib hands format-32 data back as an array of C long whatever the server's word size,
        // hence reading an unsigned long here.
        item = *reinterpret_cast<unsigned long*>(data);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return item;
}

pid_t WindowPid(Display* display, Window window) {
    return static_cast<pid_t>(PropertyItem(display, window, "_NET_WM_PID", XA_CARDINAL));
}

std::string WindowTitle(Display* display, Window window) {
    // Unlike PropertyItem, these atoms are created when absent (only_if_exists False).
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // Reads at most 1024 longs (4096 bytes) of the UTF-8 name; for 8-bit data `items` counts
    // bytes, so assign copies exactly those bytes, and a window with no _NET_WM_NAME of type
    // UTF8_STRING gets an empty title.
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &items,
                           &after, &data) == Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<char*>(data), items);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return title;
}

}  // namespace

namespace {

// The program's own window: a child of the root, or under a window manager a
// window inside the manager's frame, a level or two below the root.
void AddProgramWindow(Display* display, Window window, int depth, std::vector<XWindowInfo>& out) {
    // A failing attribute query (the window is gone, its error swallowed) returns 0 and skips the
    // window; override-redirect windows such as menus and tooltips are skipped too, as is anything
    // at most 10 pixels on both sides.
    XWindowAttributes attributes{};
    // The toolkit's small group-leader window is not one a user sees.
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.override_redirect ||
        (attributes.width <= 10 && attributes.height <= 10)) {
        return;
    }
    const pid_t pid = WindowPid(display, window);
    // No process id here: taken as a frame or wrapper and searched below, down to depth 2 (root
    // child 0, its children 1, grandchildren 2); a window that has a pid is added and its own
    // children are not searched.
    if (pid == 0) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (depth < 2 && XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
            for (unsigned i = 0; i < count; ++i) {
                AddProgramWindow(display, children[i], depth + 1, out);
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
        return;
    }
    XWindowInfo info;
    info.id = window;
    info.pid = pid;
    info.title = WindowTitle(display, window);
    info.viewable = attributes.map_state == IsViewable;
    info.x = attributes.x;  // children of the root: already screen coordinates
    info.y = attributes.y;
    // Below the root the attributes are relative to the parent frame, so the window's origin is
    // translated into root coordinates instead.
    if (depth > 0) {
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &info.x, &info.y,
                              &child);
    }
    info.width = attributes.width;
    info.height = attributes.height;
    out.push_back(info);
}

}  // namespace

// A fresh connection per call, so the list shows the server at that moment; no display or a failed
// tree query gives an empty list. Frames are searched depth first, so each program window appears
// at its frame's place in the root's stacking order.
std::vector<XWindowInfo> TopLevelWindows() {
    std::vector<XWindowInfo> out;
    const DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        return out;
    }
    const IgnoredErrors ignored(display.get());
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent, &children,
                   &count) == 0) {
        return out;
    }
    for (unsigned i = 0; i < count; ++i) {
        AddProgramWindow(display.get(), children[i], 0, out);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return out;
}

// Filters a fresh TopLevelWindows listing; the title must match exactly, and an empty title
// accepts any.
std::vector<XWindowInfo> WindowsOf(pid_t pid, const std::string& title) {
    std::vector<XWindowInfo> out;
    for (const XWindowInfo& info : TopLevelWindows()) {
        if (info.pid == pid && (title.empty() || info.title == title)) {
            out.push_back(info);
        }
    }
    return out;
}

// Builds the WM_PROTOCOLS/WM_DELETE_WINDOW client message a window manager sends for its close
// button; with an empty event mask it goes to the client that created the window, and XFlush
// pushes it out before the connection closes on return. A missing display does nothing.
void RequestClose(unsigned long window) {
    const DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        return;
    }
    const IgnoredErrors ignored(display.get());
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] =
        static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display.get(), window, False, NoEventMask, &event);
    XFlush(display.get());
}

ScreenLook LookAtScreen(int x, int y, int width, int height) {
    ScreenLook look;
    const DisplayPtr display(XOpenDisplay(nullptr));
    // No display, or a zero or negative size, gives a look with 0 pixels, which ShowsText rejects.
    if (!display || width <= 0 || height <= 0) {
        return look;
    }
    Screen* screen = DefaultScreenOfDisplay(display.get());
    // Only the part that lies on the screen can be read.
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    // For example x = -20, width = 100 on a 1024-wide screen reads columns 0 to 79 only.
    const int right = std::min(x + width, WidthOfScreen(screen));
    const int bottom = std::min(y + height, HeightOfScreen(screen));
    if (right <= left || bottom <= top) {
        return look;
    }
    XImage* image = XGetImage(display.get(), RootWindowOfScreen(screen), left, top,
                              static_cast<unsigned>(right - left),
                              static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return look;
    }
    int black = 0;
    int light = 0;
    int dark = 0;
    for (int row = 0; row < image->height; ++row) {
        for (int column = 0; column < image->width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            // Shifts the mask down to its lowest set bit and scales the field to 0..255: a red
            // mask 0xF800 becomes 0x1F after 11 shifts, and a field of 16 gives 16 * 255 / 31 =
            // 131; a zero mask gives 0.
            const auto channel = [&](unsigned long mask) {
                int shift = 0;
                while (mask != 0 && (mask & 1) == 0) {
                    mask >>= 1;
                    ++shift;
                }
                return mask == 0 ? 0 : static_cast<int>(((pixel >> shift) & mask) * 255 / mask);
            };
            const int red = channel(image->red_mask);
            const int green = channel(image->green_mask);
            const int blue = channel(image->blue_mask);
            // Integer weighted brightness from 0 to 255: white gives 255, pure green (0,255,0)
            // gives 150, so it counts neither as light (200 and up) nor dark (under 128).
            const int luminance = (red * 30 + green * 59 + blue * 11) / 100;
            // The counts overlap: a pure black pixel is also dark.
            black += red == 0 && green == 0 && blue == 0;
            light += luminance >= 200;
            dark += luminance < 128;
            ++look.pixels;
        }
    }
    XDestroyImage(image);
    // Here pixels is the read rectangle's area and above 0, since empty rectangles and failed
    // reads returned earlier.
    look.black = static_cast<double>(black) / look.pixels;
    look.light = static_cast<double>(light) / look.pixels;
    look.dark = static_cast<double>(dark) / look.pixels;
    return look;
}

// Reads the root's _NET_ACTIVE_WINDOW; 0 when there is no display, the atom was never interned, or
// the property is absent.
unsigned long ActiveWindow() {
    const DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        return 0;
    }
    return PropertyItem(display.get(), DefaultRootWindow(display.get()), "_NET_ACTIVE_WINDOW",
                        XA_WINDOW);
}

}  // namespace lumbra::test
