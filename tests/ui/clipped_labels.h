#pragma once
// Text of a native window that the user cannot read whole.

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace lumbra::test {

// The texts of the shown labels under `widget` (buttons' captions too) that
// got less room than they need, or that an ellipsis shortens, each with the
// room it got and the room it needs.
std::vector<std::string> ClippedLabels(GtkWidget* widget);

// Sets the desktop's text size as its settings do (the toolkit's font
// resolution, 96 dots an inch times `factor`) for as long as this lives, and
// scales the windows' layouts as the programs' start-up does.
class ScopedTextScale {
  public:
    explicit ScopedTextScale(double factor);
    ~ScopedTextScale();
    ScopedTextScale(const ScopedTextScale&) = delete;
    ScopedTextScale& operator=(const ScopedTextScale&) = delete;

  private:
    int previous_ = -1;
};

}  // namespace lumbra::test
