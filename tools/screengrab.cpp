// Saves a PNG of the whole screen of the display (for pictures of the
// running product under a virtual display).
//
//   screengrab picture.png

#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2 || !gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "usage: screengrab picture.png (needs a display)\n");
        return 2;
    }
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                    gdk_window_get_height(root));
    const bool saved =
        picture != nullptr && gdk_pixbuf_save(picture, argv[1], "png", nullptr, nullptr);
    if (picture != nullptr) {
        g_object_unref(picture);
    }
    return saved ? 0 : 1;
}
