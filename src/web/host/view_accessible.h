#pragma once
// What a screen reader meets as the keyboard enters a web view. In the UI
// process WebKit's accessible for the view is a socket into the page's tree
// with no name: the focus passes over it on its way into the page, and a
// screen reader has nothing to say of it. It is named after the page's
// title, which is what the user finds there. Header only: both engines are
// libraries of their own.

#include <atk/atk.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace lumbra::web {

namespace view_accessible {

inline void OnTitle(WebKitWebView* view, GParamSpec*, gpointer accessible) {
    const char* title = webkit_web_view_get_title(view);
    if (title != nullptr && *title != '\0') {
        atk_object_set_name(ATK_OBJECT(accessible), title);
    }
}

}  // namespace view_accessible

// Names `view`'s accessible after each title its pages give. Called on the UI
// thread once per view, after it is created.
inline void NameViewAfterItsPage(WebKitWebView* view) {
    AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(view));
    if (accessible == nullptr) {
        return;
    }
    // The accessible lives as long as the view: the handler goes with it.
    g_signal_connect_object(view, "notify::title", G_CALLBACK(view_accessible::OnTitle), accessible,
                            GConnectFlags(0));
}

}  // namespace lumbra::web
