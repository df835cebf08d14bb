#pragma once
// Process-wide facts about Corvane's main window that other threads need:
// its handle (the target of workers' messages) and whether a frame exists.

#include <atomic>

#include "ui/messages.h"

namespace lumbra::deployer {

ui::WindowHandle MainWindowHandle();
void SetMainWindowHandle(ui::WindowHandle handle);

// True from the frame's construction to its destruction.
bool MainFrameExists();
void SetMainFrameExists(bool exists);

}  // namespace lumbra::deployer
