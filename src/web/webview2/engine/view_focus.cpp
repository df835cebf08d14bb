/*
 * Keeps the web view holding the keyboard focus while its toplevel window is active. A hierarchy
 * change hooks the window's is-active notification; that notification, the view's map signal and
 * each hook attempt all lead to one check, which grabs focus only when the window is active, the
 * view is mapped and it lacks focus already.
 */
#include "web/webview2/engine/view_focus.h"

namespace lumbra::webview2::engine {
namespace {

void FocusIfWindowActive(GtkWidget* view) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(view);
    if (GTK_IS_WINDOW(toplevel) && gtk_window_is_active(GTK_WINDOW(toplevel)) &&
        gtk_widget_get_mapped(view) && !gtk_widget_has_focus(view)) {
        gtk_widget_grab_focus(view);
    }
}

void OnActiveChanged(GObject*, GParamSpec*, gpointer view) {
    FocusIfWindowActive(GTK_WIDGET(view));
}

void OnMapped(GtkWidget* view, gpointer) {
    FocusIfWindowActive(view);
}

// Follows the window the view is in; the connection ends with the view.
void OnHierarchyChanged(GtkWidget* view, GtkWidget*, gpointer) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(view);
    if (!GTK_IS_WINDOW(toplevel)) {
        return;
    }
    const auto handler = reinterpret_cast<gpointer>(&OnActiveChanged);
    // Matching on both function and view means a view that leaves and re-enters the same window
    // connects once, while two views in one window each get their own connection.
    if (g_signal_handler_find(
            toplevel, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_FUNC | G_SIGNAL_MATCH_DATA), 0,
            0, nullptr, handler, view) == 0) {
        g_signal_connect_object(toplevel, "notify::is-active", G_CALLBACK(OnActiveChanged), view,
                                static_cast<GConnectFlags>(0));
    }
    FocusIfWindowActive(view);
}

}  // namespace

void KeepFocusWithActiveWindow(WebKitWebView* view) {
    GtkWidget* widget = GTK_WIDGET(view);
    gtk_widget_set_can_focus(widget, TRUE);
    g_signal_connect(widget, "hierarchy-changed", G_CALLBACK(OnHierarchyChanged), nullptr);
    g_signal_connect(widget, "map", G_CALLBACK(OnMapped), nullptr);
    // Called once directly because the view may already sit in a window before the signal was
    // connected, so no hierarchy change would ever arrive.
    OnHierarchyChanged(widget, nullptr, nullptr);
}

}  // namespace lumbra::webview2::engine
