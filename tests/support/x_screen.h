#pragma once
// The test display as a user meets it: a plain window manager without a
// compositor, keys typed through the X server's test extension (what a
// keyboard sends, to whichever window has the focus), and the screen's own
// pixels to compare before and after something covered them.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumbra::test {

// openbox on the current display, for as long as this lives. It draws no
// shadows and keeps no picture of a window: whatever a closing menu or
// dialog uncovers must be painted again by its program.
class PlainWindowManager {
  public:
    PlainWindowManager();
    ~PlainWindowManager();
    PlainWindowManager(const PlainWindowManager&) = delete;
    PlainWindowManager& operator=(const PlainWindowManager&) = delete;

    // Started, and managing the screen.
    bool running() const { return running_; }

  private:
    pid_t pid_ = 0;
    bool running_ = false;
};

// Types the text (letters, digits, spaces and punctuation of one key each)
// as key presses and releases.
void TypeText(const std::string& text);
// Presses and releases one key named as X names its key symbol ("Escape"),
// with the modifiers named before it held ("Shift+Tab").
void PressKey(const std::string& key_symbol);

// The pixels (0xRRGGBB) of a rectangle of the screen, row by row; empty when
// the rectangle is not wholly on the screen.
struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
std::vector<std::uint32_t> ScreenPixels(const ScreenArea& area);

// Share of the pixels that differ between two pictures of one area (1 when
// the sizes differ).
double DifferentShare(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);

// Waits (at most `limit_ms`) until `area` on the screen differs from
// `before` in under 1 % of its pixels; the share that differed last.
double WaitUntilScreenShows(const ScreenArea& area, const std::vector<std::uint32_t>& before,
                            int limit_ms);

}  // namespace lumbra::test
