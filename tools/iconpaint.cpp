// Paints the product icon of Corvane at the sizes desktops use and writes
// one PNG per size: icons/corvane_<size>.png.
//
//   iconpaint <output folder> <size> [size ...]
//
// The icon is drawn as vector shapes for each size, so small sizes stay
// sharp: a rounded square in the window's title-bar blues, an open white
// ring, and a bright node where the ring opens (the gateway it connects to).

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDestroy {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct PatternDestroy {
    void operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }
};

void RoundedSquare(cairo_t* cr, double x, double y, double side, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + side - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + side - radius, y + side - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + side - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

bool Paint(const std::string& file, int size) {
    const std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
    const std::unique_ptr<cairo_t, ContextDestroy> context(cairo_create(surface.get()));
    cairo_t* cr = context.get();
    const double s = size;

    const double margin = s * 0.06;
    RoundedSquare(cr, margin, margin, s - 2 * margin, s * 0.22);
    const std::unique_ptr<cairo_pattern_t, PatternDestroy> background(
        cairo_pattern_create_linear(0, margin, 0, s - margin));
    cairo_pattern_add_color_stop_rgb(background.get(), 0, 0x2F / 255.0, 0x6F / 255.0, 0xEB / 255.0);
    cairo_pattern_add_color_stop_rgb(background.get(), 1, 0x1B / 255.0, 0x24 / 255.0, 0x30 / 255.0);
    cairo_set_source(cr, background.get());
    cairo_fill(cr);

    // The ring, open towards the right.
    const double centre = s * 0.5;
    const double radius = s * 0.25;
    cairo_set_line_width(cr, std::max(1.5, s * 0.11));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_arc(cr, centre, centre, radius, M_PI / 4, 7 * M_PI / 4);
    cairo_stroke(cr);

    // The node in the opening.
    cairo_set_source_rgb(cr, 0x5B / 255.0, 0xE3 / 255.0, 0xC8 / 255.0);
    cairo_arc(cr, centre + radius, centre, std::max(1.2, s * 0.08), 0, 2 * M_PI);
    cairo_fill(cr);

    return cairo_surface_write_to_png(surface.get(), file.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: iconpaint <output folder> <size> [size ...]\n");
        return 2;
    }
    const std::string folder = argv[1];
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        const std::string file = folder + "/corvane_" + std::to_string(size) + ".png";
        if (size < 8 || size > 1024 || !Paint(file, size)) {
            std::fprintf(stderr, "iconpaint: cannot write %s\n", file.c_str());
            return 1;
        }
    }
    return 0;
}
