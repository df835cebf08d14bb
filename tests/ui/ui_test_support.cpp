#include "ui_test_support.h"

#include <gtk/gtk.h>

namespace lumbra::test {

void PressKey(ui::Window& window, unsigned keyval) {
    GtkWidget* widget = GTK_WIDGET(window.gtk_window());
    gtk_widget_realize(widget);
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->key.keyval = keyval;
    event->key.time = GDK_CURRENT_TIME;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    gtk_widget_event(widget, event);
    gdk_event_free(event);
}

}  // namespace lumbra::test
