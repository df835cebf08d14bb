#pragma once
// The base of every window and dialog of both programs: the class name of
// the program's dialogs, the drop shadow from the program Config.ini, closing
// that destroys at once, and Escape as the layout's cancel button (swallowed
// where it marks none).

#include <string>

#include "ui/window.h"

namespace lumbra::app {

class MyBaseWindow : public ui::Window {
  public:
    MyBaseWindow();

    std::string GetWindowClassName() const override;
    unsigned GetClassStyle() const override;
    std::intptr_t OnClose(ui::Message& message, bool& handled) override;
    bool ResponseDefaultKeyEvent(int key) override;
};

}  // namespace lumbra::app
