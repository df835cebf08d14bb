#pragma once
// How WebKit draws the pages of both programs. On some graphics drivers
// (notably under Wayland) WebKitGTK's GPU path, which hands finished frames
// to the window as DMA-BUF buffers, yields a view that stays blank. Drawing
// with the processor avoids that path entirely, and these pages (a product
// page, a chat) need no GPU. A user who wants the GPU path anyway says so in
// WebKit's own variable, WEBKIT_DISABLE_COMPOSITING_MODE=0; any other value
// of it, or none, keeps the safe default.

#include <webkit2/webkit2.h>

#include <string_view>

namespace lumbra::ui {

// `user_value` is the variable's value, or null when it is not set.
inline WebKitHardwareAccelerationPolicy RendererPolicy(const char* user_value) {
    return user_value != nullptr && std::string_view(user_value) == "0"
               ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND
               : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

inline void ApplyRendererPolicy(WebKitSettings* settings) {
    webkit_settings_set_hardware_acceleration_policy(
        settings, RendererPolicy(g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE")));
}

}  // namespace lumbra::ui
