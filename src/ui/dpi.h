#pragma once
// DPI handling of the UI library: the DPI of the main monitor, the choice of
// DPI awareness and scale made at start-up, and scaling of logical sizes.

namespace lumbra::ui {

struct DpiChoice {
    bool aware;  // false: the process stays DPI-unaware
    int dpi;     // the DPI all windows are scaled for
};

// 192 or more -> 192, 168 or more -> 168, 144 or more -> 144 (all aware);
// 96 or less -> unaware 96; anything between -> aware 120.
DpiChoice ChooseDpi(int monitor_dpi);

// The DPI the display reports for the main monitor (96 when it says nothing).
int DetectMonitorDpi();

// Makes the choice process-wide: the scale of every window becomes
// dpi * 100 / 96 percent.
void ApplyDpi(const DpiChoice& choice);

bool IsDpiAware();
int ScalePercent();  // 100 at 96 DPI, 150 at 144 DPI
// The DPI the windows are scaled for (96 until ApplyDpi).
int ChosenDpi();

// value * scale / 100, rounded half away from zero like MulDiv.
int ScaleValue(int value);

}  // namespace lumbra::ui
