/*
 * Holds the main window's handle and a frame-exists flag in two atomics, so any thread can read or
 * set them without a lock.
 */
#include "deployer/main_window.h"

namespace lumbra::deployer {
namespace {

// Zero until SetMainWindowHandle first stores a handle.
std::atomic<ui::WindowHandle> g_handle{0};
std::atomic<bool> g_frame_exists{false};

}  // namespace

ui::WindowHandle MainWindowHandle() {
    return g_handle.load();
}
void SetMainWindowHandle(ui::WindowHandle handle) {
    g_handle.store(handle);
}
bool MainFrameExists() {
    return g_frame_exists.load();
}
void SetMainFrameExists(bool exists) {
    g_frame_exists.store(exists);
}

}  // namespace lumbra::deployer
