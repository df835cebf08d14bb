/*
 * Drives GTK windows the way the display would, for the UI tests. PressKey hands a synthetic key
 * press straight to a window's widget. LookAtScreen turns a control's allocation into screen
 * coordinates and measures that rectangle through the coordinate-based LookAtScreen.
 * WaitUntilShown repeats that measurement between short pumps of the UI thread until text appears
 * or time runs out. SaveWindowPicture copies the window's surface into a PNG file.
 */
#include "ui_test_support.h"

#include <gtk/gtk.h>

#include "platform/gobject_ptr.h"

namespace lumbra::test {

void PressKey(ui::Window& window, unsigned keyval) {
    GtkWidget* widget = GTK_WIDGET(window.gtk_window());
    // Realizing gives the widget its GdkWindow, which the event has to name.
    gtk_widget_realize(widget);
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // A reference is taken because gdk_event_free releases the event's window.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->key.keyval = keyval;
    event->key.time = GDK_CURRENT_TIME;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    // Gives the event the default seat's keyboard as its device, as a real key press has.
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    gtk_widget_event(widget, event);
    gdk_event_free(event);
}

ScreenLook LookAtScreen(const ui::Control& control) {
    GtkWidget* widget = control.widget();
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    GdkWindow* top_window = gtk_widget_get_window(top);
    // An unmapped control, or one whose toplevel has no window yet, gives an empty look.
    if (top_window == nullptr || !gtk_widget_get_mapped(widget)) {
        return {};
    }
    int x = 0;
    int y = 0;
    // The offset inside the toplevel plus the toplevel's screen origin gives screen coordinates:
    // for example, an offset of (10,30) and an origin of (100,200) give (110,230).
    gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
    int origin_x = 0;
    int origin_y = 0;
    gdk_window_get_origin(top_window, &origin_x, &origin_y);
    GtkAllocation allocation{};
    gtk_widget_get_allocation(widget, &allocation);
    // Everything this process asked the display for has reached it.
    gdk_display_sync(gtk_widget_get_display(widget));
    return test::LookAtScreen(origin_x + x, origin_y + y, allocation.width, allocation.height);
}

ScreenLook WaitUntilShown(const ui::Control& control, int max_ms) {
    constexpr int kStepMs = 20;
    ScreenLook look = LookAtScreen(control);
    // The default of 3000 ms allows at most 150 pumps of 20 ms after the first look.
    for (int waited = 0; !look.ShowsText() && waited < max_ms; waited += kStepMs) {
        ui::PumpEventsUntil([] { return false; }, kStepMs);
        look = LookAtScreen(control);
    }
    return look;
}

bool SaveWindowPicture(ui::Window& window, const std::string& out) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
    if (surface == nullptr) {
        return false;
    }
    const platform::GObjectPtr<GdkPixbuf> picture(gdk_pixbuf_get_from_window(
        surface, 0, 0, gdk_window_get_width(surface), gdk_window_get_height(surface)));
    // A null pixbuf or a failed save gives false, and GObjectPtr releases the pixbuf.
    return picture && gdk_pixbuf_save(picture.get(), out.c_str(), "png", nullptr, nullptr);
}

}  // namespace lumbra::test
