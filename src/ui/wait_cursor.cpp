#include "ui/wait_cursor.h"

#include <gtk/gtk.h>

#include "platform/gobject_ptr.h"
#include "ui/window.h"
#include "ui/window_registry.h"

namespace lumbra::ui {
namespace {

// The window is looked up by its handle each time: it may have been closed
// while the cursor was shown.
void SetCursor(WindowHandle handle, const char* name) {
    Window* window = WindowFromHandle(handle);
    if (window == nullptr) {
        return;
    }
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window->gtk_window()));
    if (surface == nullptr) {
        return;  // not realised yet
    }
    platform::GObjectPtr<GdkCursor> cursor(
        name == nullptr ? nullptr
                        : gdk_cursor_new_from_name(gdk_window_get_display(surface), name));
    gdk_window_set_cursor(surface, cursor.get());
}

}  // namespace

WaitCursor::WaitCursor(WindowHandle window) : window_(window) {
    SetCursor(window_, "wait");
}

WaitCursor::~WaitCursor() {
    SetCursor(window_, nullptr);
}

}  // namespace lumbra::ui
