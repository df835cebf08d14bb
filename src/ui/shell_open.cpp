#include "ui/shell_open.h"

#include <gtk/gtk.h>

#include "platform/gobject_ptr.h"

namespace lumbra::ui {

bool OpenWithDefaultHandler(const std::string& uri) {
    // The launch context tells the started program which display to use
    // and lets the desktop show that it is starting.
    GdkDisplay* display = gdk_display_get_default();
    platform::GObjectPtr<GAppLaunchContext> context(
        display != nullptr ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))
                           : nullptr);
    GError* error = nullptr;
    const bool ok = g_app_info_launch_default_for_uri(uri.c_str(), context.get(), &error);
    if (error != nullptr) {
        g_error_free(error);
    }
    return ok;
}

}  // namespace lumbra::ui
