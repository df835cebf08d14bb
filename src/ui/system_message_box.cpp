#include "ui/system_message_box.h"

#include <gtk/gtk.h>

#include <string>

namespace lumbra::ui {

void ShowSystemMessageBox(std::string_view text, std::string_view caption, SystemIcon icon) {
    const std::string message(text);
    GtkWidget* dialog = gtk_message_dialog_new(
        nullptr, GTK_DIALOG_MODAL, icon == SystemIcon::Error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
        GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(caption).c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace lumbra::ui
