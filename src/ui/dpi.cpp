/*
 * Holds the process-wide DPI choice in atomics: ChooseDpi maps a monitor DPI to one of five steps,
 * ApplyDpi stores that choice and derives the scale percent once, and ScaleValue multiplies
 * logical sizes by that percent.
 */
#include "ui/dpi.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cmath>

namespace lumbra::ui {
namespace {

std::atomic<int> g_scale_percent{100};
std::atomic<bool> g_aware{false};
std::atomic<int> g_dpi{96};

// Rounds value*numerator/denominator half away from zero using a 64-bit product: 144,100,96 gives
// (14400+48)/96 = 150, and -3,125,100 gives (-375-50)/100 = -4.
int MulDiv(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

}  // namespace

DpiChoice ChooseDpi(int monitor_dpi) {
    if (monitor_dpi >= 192) {
        return {true, 192};
    }
    if (monitor_dpi >= 168) {
        return {true, 168};
    }
    if (monitor_dpi >= 144) {
        return {true, 144};
    }
    if (monitor_dpi <= 96) {
        return {false, 96};
    }
    return {true, 120};
}

int DetectMonitorDpi() {
    GdkScreen* screen = gdk_screen_get_default();
    if (screen == nullptr) {
        return 96;
    }
    // A resolution of zero or less means the screen has none set.
    const double resolution = gdk_screen_get_resolution(screen);
    if (resolution > 0) {
        return static_cast<int>(std::lround(resolution));
    }
    return 96;
}

void ApplyDpi(const DpiChoice& choice) {
    g_aware = choice.aware;
    g_dpi = choice.dpi;
    g_scale_percent = MulDiv(choice.dpi, 100, 96);
}

bool IsDpiAware() {
    return g_aware;
}

int ScalePercent() {
    return g_scale_percent;
}

int ChosenDpi() {
    return g_dpi;
}

int ScaleValue(int value) {
    return MulDiv(value, g_scale_percent, 100);
}

}  // namespace lumbra::ui
