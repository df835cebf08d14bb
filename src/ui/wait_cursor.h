#pragma once
// The wait cursor over one window for as long as the object lives, as the
// design's dialogs show it while they wait for their worker. UI thread only.

#include "ui/messages.h"

namespace lumbra::ui {

class WaitCursor {
  public:
    explicit WaitCursor(WindowHandle window);
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
    // Restores the normal cursor when the window still exists.
    ~WaitCursor();

  private:
    WindowHandle window_;
};

}  // namespace lumbra::ui
