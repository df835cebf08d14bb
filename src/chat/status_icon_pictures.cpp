/*
 * Draws one 64-pixel picture per assistant state with cairo and writes each as a PNG named by
 * StateIconName, so the status-icon service can load it by name from the folder. Each picture is a
 * bubble in the state's colour with a white mark drawn over it.
 */
#include "chat/status_icon_pictures.h"

#include <cairo.h>
#include <sys/stat.h>

#include <cmath>
#include <memory>

#include "platform/file_system.h"

namespace lumbra::chat {
namespace {

constexpr int kSize = 64;

// Deleters so unique_ptr frees cairo's surface and context on every return path.
struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDestroy {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

struct Colour {
    double r, g, b;
};

// Green for running, amber while starting, red when it gave up, grey when
// paused, violet when the cap holds it: each also differs in its mark, so
// the state does not rest on colour alone.
Colour StateColour(AssistantState state) {
    switch (state) {
        case AssistantState::Running:
            return {0.13, 0.55, 0.27};
        case AssistantState::Starting:
            return {0.85, 0.55, 0.05};
        case AssistantState::Stopped:
            return {0.78, 0.16, 0.16};
        case AssistantState::Paused:
            return {0.42, 0.45, 0.50};
        case AssistantState::Capped:
            return {0.45, 0.28, 0.72};
    }
    // Reached only for a value outside the enum's five names.
    return {0.4, 0.4, 0.4};
}

// A speech bubble (the chat) in the state's colour, with the state's mark
// in white: a dot for running, an open arc for starting, a cross for
// stopped, two bars for paused, a horizontal bar for the cap.
void Draw(cairo_t* cr, AssistantState state) {
    const Colour colour = StateColour(state);
    const double s = kSize;
    cairo_new_path(cr);
    // The bubble is a circle centred at (32, 29.44) with radius 25.6, plus a tail triangle from
    // (16.64, 47.36) through (10.24, 61.44) to (28.16, 52.48). Both are filled together in the
    // state's colour.
    cairo_arc(cr, s * 0.5, s * 0.46, s * 0.4, 0, 2 * M_PI);
    cairo_move_to(cr, s * 0.26, s * 0.74);
    cairo_line_to(cr, s * 0.16, s * 0.96);
    cairo_line_to(cr, s * 0.44, s * 0.82);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    // The marks are strokes 5.76 pixels wide with round ends, all centred on the bubble's centre.
    cairo_set_line_width(cr, s * 0.09);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    const double cx = s * 0.5;
    const double cy = s * 0.46;
    switch (state) {
        case AssistantState::Running:
            cairo_arc(cr, cx, cy, s * 0.13, 0, 2 * M_PI);
            cairo_fill(cr);
            break;
        case AssistantState::Starting:
            // The arc runs from straight up clockwise to the left, leaving a quarter of the ring
            // open.
            cairo_arc(cr, cx, cy, s * 0.17, -M_PI / 2, M_PI);
            cairo_stroke(cr);
            break;
        case AssistantState::Stopped:
            // Two diagonals each reach 8.32 pixels from the centre in both directions.
            cairo_move_to(cr, cx - s * 0.13, cy - s * 0.13);
            cairo_line_to(cr, cx + s * 0.13, cy + s * 0.13);
            cairo_move_to(cr, cx + s * 0.13, cy - s * 0.13);
            cairo_line_to(cr, cx - s * 0.13, cy + s * 0.13);
            cairo_stroke(cr);
            break;
        case AssistantState::Paused:
            cairo_move_to(cr, cx - s * 0.08, cy - s * 0.14);
            cairo_line_to(cr, cx - s * 0.08, cy + s * 0.14);
            cairo_move_to(cr, cx + s * 0.08, cy - s * 0.14);
            cairo_line_to(cr, cx + s * 0.08, cy + s * 0.14);
            cairo_stroke(cr);
            break;
        case AssistantState::Capped:
            cairo_move_to(cr, cx - s * 0.16, cy);
            cairo_line_to(cr, cx + s * 0.16, cy);
            cairo_stroke(cr);
            break;
    }
}

}  // namespace

// These names are both the file names written below and the names handed to the indicator.
std::string StateIconName(AssistantState state) {
    switch (state) {
        case AssistantState::Running:
            return "parlette-running";
        case AssistantState::Starting:
            return "parlette-starting";
        case AssistantState::Stopped:
            return "parlette-stopped";
        case AssistantState::Paused:
            return "parlette-paused";
        case AssistantState::Capped:
            return "parlette-capped";
    }
    return "parlette-starting";
}

bool WriteStateIcons(const std::string& folder) {
    // The folder is made owner-only with mode 0700.
    if (!platform::CreateFolders(folder, 0700)) {
        return false;
    }
    // Lists every state, so a new enum value needs adding here as well as in the switches.
    for (const AssistantState state :
         {AssistantState::Starting, AssistantState::Running, AssistantState::Stopped,
          AssistantState::Paused, AssistantState::Capped}) {
        const std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize));
        {
            const std::unique_ptr<cairo_t, ContextDestroy> cr(cairo_create(surface.get()));
            Draw(cr.get(), state);
        }
        const std::string file = folder + "/" + StateIconName(state) + ".png";
        // Stops at the first failure; any pictures already written stay in the folder.
        if (cairo_surface_write_to_png(surface.get(), file.c_str()) != CAIRO_STATUS_SUCCESS) {
            return false;
        }
    }
    return true;
}

}  // namespace lumbra::chat
