/*
 * Loads each image file as a pixbuf and gives GTK the list as the window's icon set. GTK keeps its
 * own references, so the list and ours are then freed.
 */
#include "ui/window_icon.h"

#include <gtk/gtk.h>

#include "ui/window.h"

namespace lumbra::ui {

bool SetWindowIcon(Window& window, const std::vector<std::string>& image_files) {
    GList* icons = nullptr;
    for (const std::string& file : image_files) {
        if (GdkPixbuf* image = gdk_pixbuf_new_from_file(file.c_str(), nullptr)) {
            icons = g_list_append(icons, image);
        }
    }
    if (icons == nullptr) {
        return false;
    }
    gtk_window_set_icon_list(window.gtk_window(), icons);
    g_list_free_full(icons, g_object_unref);
    return true;
}

}  // namespace lumbra::ui
