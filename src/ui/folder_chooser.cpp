/*
 * Shows a modal file chooser for one folder or one existing file and returns its local path, or
 * nothing on cancel. A pending test answer, when set, is returned instead and cleared, so it
 * serves only one call.
 */
#include "ui/folder_chooser.h"

#include <gtk/gtk.h>

#include "ui/window.h"
#include "ui/window_registry.h"

namespace lumbra::ui {
namespace {

struct PendingAnswer {
    bool set = false;
    std::optional<std::string> folder;
};

// Touched on the UI thread only, like every dialog.
PendingAnswer& NextAnswer() {
    static PendingAnswer answer;
    return answer;
}

struct WidgetDestroy {
    void operator()(GtkWidget* widget) const { gtk_widget_destroy(widget); }
};

}  // namespace

void SetNextFolderAnswer(std::optional<std::string> answer) {
    NextAnswer() = PendingAnswer{true, std::move(answer)};
}

namespace {

std::optional<std::string> Choose(WindowHandle owner, const std::string& title,
                                  GtkFileChooserAction action, const std::string& current) {
    // The answer is moved out and the slot reset before returning, so the next call shows the
    // dialog again.
    if (PendingAnswer& pending = NextAnswer(); pending.set) {
        PendingAnswer answer = std::move(pending);
        pending = PendingAnswer{};
        return answer.folder;
    }
    Window* parent = WindowFromHandle(owner);
    // The unique_ptr destroys the dialog on every return path, cancel included.
    const std::unique_ptr<GtkWidget, WidgetDestroy> dialog(gtk_file_chooser_dialog_new(
        title.c_str(), parent != nullptr ? parent->gtk_window() : nullptr, action, "_Cancel",
        GTK_RESPONSE_CANCEL, action == GTK_FILE_CHOOSER_ACTION_OPEN ? "_Open" : "_Select",
        GTK_RESPONSE_ACCEPT, nullptr));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    // Only what a program can read or write directly: no remote locations.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
        gtk_file_chooser_set_create_folders(chooser, TRUE);
    } else if (!current.empty()) {
        gtk_file_chooser_set_filename(chooser, current.c_str());
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_ACCEPT);
    gtk_window_set_modal(GTK_WINDOW(dialog.get()), TRUE);
    // Any response but accept, including closing the dialog, counts as cancel.
    if (gtk_dialog_run(GTK_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) {
        return std::nullopt;
    }
    // The caller owns the returned string, hence the copy and g_free; a null name is treated as
    // cancel.
    gchar* chosen = gtk_file_chooser_get_filename(chooser);
    if (chosen == nullptr) {
        return std::nullopt;
    }
    std::string path = chosen;
    g_free(chosen);
    return path;
}

}  // namespace

std::optional<std::string> ChooseFolder(WindowHandle owner, const std::string& title) {
    return Choose(owner, title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, {});
}

std::optional<std::string> ChooseFile(WindowHandle owner, const std::string& title,
                                      const std::string& current) {
    return Choose(owner, title, GTK_FILE_CHOOSER_ACTION_OPEN, current);
}

}  // namespace lumbra::ui
