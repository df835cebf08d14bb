#include "web/webview2/engine/view_drawing.h"

#include "web/host/webkit_renderer.h"

namespace lumbra::webview2::engine {
namespace {

void KeepCaretStillWhenBlinkingIsOff(GtkSettings* settings) {
    gboolean blink = TRUE;
    g_object_get(settings, "gtk-cursor-blink", &blink, nullptr);
    if (!blink) {
        g_object_set(settings, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time",
                     kStillCaretBlinkMs, nullptr);
    }
}

void OnBlinkSettingChanged(GtkSettings* settings, GParamSpec*, gpointer) {
    KeepCaretStillWhenBlinkingIsOff(settings);
}

}  // namespace

void SetUpDrawing(WebKitWebView* view) {
    ui::ApplyRendererPolicy(webkit_web_view_get_settings(view));
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(view));
    if (settings == nullptr) {
        return;
    }
    KeepCaretStillWhenBlinkingIsOff(settings);
    // The desktop may turn blinking off later; once the program has set the
    // value itself, the desktop's changes no longer reach it.
    const auto handler = reinterpret_cast<gpointer>(&OnBlinkSettingChanged);
    if (g_signal_handler_find(settings, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, handler, nullptr) ==
        0) {
        g_signal_connect(settings, "notify::gtk-cursor-blink", G_CALLBACK(OnBlinkSettingChanged),
                         nullptr);
    }
}

}  // namespace lumbra::webview2::engine
