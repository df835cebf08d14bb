/*
 * Writes and reads the CLIPBOARD selection of the default display through GTK.
 */
#include "ui/clipboard.h"

#include <gtk/gtk.h>

#include "ui/ui_thread.h"

namespace lumbra::ui {

bool CopyToClipboard(const std::string& text) {
    // Runs on the user-interface thread. text is captured by reference, which works because Invoke
    // returns the lambda's result and so waits for it.
    return Invoke([&text] {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) {
            return false;
        }
        GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
        return true;
    });
}

std::string ClipboardText() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return {};
    }
    // Blocks until the owner answers, running GTK's main loop meanwhile; gives null when there is
    // no text.
    gchar* text = gtk_clipboard_wait_for_text(
        gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD));
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

}  // namespace lumbra::ui
