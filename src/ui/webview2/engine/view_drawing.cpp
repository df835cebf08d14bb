/*
 * Sets the view's hardware acceleration policy to never, so WebKit paints its pages without GL
 * compositing.
 */
#include "ui/webview2/engine/view_drawing.h"

namespace lumbra::webview2::engine {

void DrawWithoutCompositing(WebKitWebView* view) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace lumbra::webview2::engine
