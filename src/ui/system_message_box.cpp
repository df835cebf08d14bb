/*
 * Shows the toolkit's modal message dialog with one OK button and waits for it in a nested loop
 * run through RunNestedLoop, so the program's quit message ends the wait as well. An extra
 * reference keeps the dialog object valid until the function has disconnected, destroyed and
 * released it, however the loop ended.
 */
#include "ui/system_message_box.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "ui/message_loop.h"

namespace lumbra::ui {
namespace {

struct LoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

void QuitLoop(GMainLoop* loop) {
    g_main_loop_quit(loop);
}

}  // namespace

void ShowSystemMessageBox(std::string_view text, std::string_view caption, SystemIcon icon) {
    const std::string message(text);
    // Any other icon, None included, becomes GTK_MESSAGE_OTHER, which shows no icon.
    const GtkMessageType type = icon == SystemIcon::Error         ? GTK_MESSAGE_ERROR
                                : icon == SystemIcon::Information ? GTK_MESSAGE_INFO
                                                                  : GTK_MESSAGE_OTHER;
    // The text goes in as the argument of "%s", so a percent sign in it is shown as it is and not
    // read as a format directive.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK,
                                               "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(caption).c_str());
    // Our own nested loop rather than the toolkit's, so that the quit message
    // ends this box like every other modal window.
    const std::unique_ptr<GMainLoop, LoopUnref> loop(g_main_loop_new(nullptr, FALSE));
    // Held so the dialog object is still valid for the disconnect and destroy below, also when it
    // was destroyed while the loop ran.
    g_object_ref(dialog);
    // Either the answer or the dialog's destruction quits the loop; the swapped connection passes
    // the loop as QuitLoop's only argument.
    g_signal_connect_swapped(dialog, "response", G_CALLBACK(QuitLoop), loop.get());
    g_signal_connect_swapped(dialog, "destroy", G_CALLBACK(QuitLoop), loop.get());
    gtk_widget_show(dialog);
    RunNestedLoop(loop.get());
    // Disconnected first, so the "destroy" signal sent by the next line no longer reaches
    // QuitLoop.
    g_signal_handlers_disconnect_by_data(dialog, loop.get());
    gtk_widget_destroy(dialog);
    g_object_unref(dialog);
}

}  // namespace lumbra::ui
