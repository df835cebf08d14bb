// Saves a PNG of the whole screen of the display (for pictures of the
// running product under a virtual display), or of one rectangle of it.
//
//   screengrab picture.png [x y width height]

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if ((argc != 2 && argc != 6) || !gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr,
                     "usage: screengrab picture.png [x y width height] (needs a display)\n");
        return 2;
    }
    GdkWindow* root = gdk_get_default_root_window();
    const int screen_width = gdk_window_get_width(root);
    const int screen_height = gdk_window_get_height(root);
    int x = 0;
    int y = 0;
    int width = screen_width;
    int height = screen_height;
    if (argc == 6) {
        // A rectangle partly off the screen is cut to the screen.
        x = std::clamp(std::atoi(argv[2]), 0, screen_width - 1);
        y = std::clamp(std::atoi(argv[3]), 0, screen_height - 1);
        width = std::clamp(std::atoi(argv[4]), 1, screen_width - x);
        height = std::clamp(std::atoi(argv[5]), 1, screen_height - y);
    }
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, x, y, width, height);
    const bool saved =
        picture != nullptr && gdk_pixbuf_save(picture, argv[1], "png", nullptr, nullptr);
    if (picture != nullptr) {
        g_object_unref(picture);
    }
    return saved ? 0 : 1;
}
