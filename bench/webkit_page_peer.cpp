// The peer of the page-load benchmark: the smallest GTK + WebKitGTK program
// that shows a page file in an 800 x 600 window. It prints the wall-clock
// times of the page's navigation start and of its load event (milliseconds
// since the epoch, as the page measured them) and ends.
//
//   webkit_page_peer <page address>

#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

void OnValue(GObject* view, GAsyncResult* result, gpointer) {
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    if (value != nullptr) {
        gchar* text = jsc_value_to_string(value);
        std::printf("%s\n", text);
        g_free(text);
        g_object_unref(value);
    }
    std::fflush(stdout);
    gtk_main_quit();
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) {
        const char* script =
            "performance.timeOrigin + ' ' + (performance.timeOrigin + "
            "performance.getEntriesByType('navigation')[0].loadEventStart)";
        webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, OnValue,
                                            nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: webkit_page_peer <page address>\n");
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_main();
    return 0;
}
