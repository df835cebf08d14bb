#pragma once
// Window handles: every window of the process gets a handle when it is
// created. Handles can be used from any thread; they are resolved on the UI
// thread, and a message for a window that is gone is dropped.

#include <functional>
#include <string_view>

#include "ui/messages.h"

namespace lumbra::ui {

class Window;

// Queues the message for the window; returns at once. Messages to one window
// arrive in the order they were posted.
void PostMessage(WindowHandle handle, Message message);
void PostMessage(WindowHandle handle, std::uint32_t id, std::intptr_t wparam = 0,
                 std::intptr_t lparam = 0);

// Delivers the message and returns the window's answer, waiting for the UI
// thread when called elsewhere. 0 when the window is gone.
std::intptr_t SendMessage(WindowHandle handle, Message message);
std::intptr_t SendMessage(WindowHandle handle, std::uint32_t id, std::intptr_t wparam = 0,
                          std::intptr_t lparam = 0);

// The first window of this process with the class name, or 0.
WindowHandle FindWindow(std::string_view class_name);

bool IsWindow(WindowHandle handle);

// UI thread only.
void ShowWindow(WindowHandle handle, ShowCommand command);

// UI thread only. Queues the task once the window is on the screen: at once
// when it is already there (or is hidden), else when the display has mapped
// it. Never when the window is gone first. A window opened over another one
// before that is mapped would open under it (with no window manager to keep
// it above) or without its owner to stand over.
void RunWhenShown(WindowHandle handle, std::function<void()> task);

// UI thread only: the live window behind a handle, or null.
Window* WindowFromHandle(WindowHandle handle);

// Used by Window itself.
WindowHandle RegisterWindow(Window* window);
void UnregisterWindow(WindowHandle handle);

}  // namespace lumbra::ui
