/*
 * Finds shown labels whose allocation falls short of what GTK says they need, or whose layout is
 * ellipsized, and changes the toolkit's font resolution for a scope. ClippedLabels walks the
 * widget tree recursively through Collect. ScopedTextScale saves and sets gtk-xft-dpi, then reruns
 * the program's own DPI steps (DetectMonitorDpi, ChooseDpi, ApplyDpi); its destructor writes the
 * saved value back and reruns them.
 */
#include "clipped_labels.h"

#include <cmath>

#include "ui/dpi.h"

namespace lumbra::test {
namespace {

void Collect(GtkWidget* widget, std::vector<std::string>& clipped) {
    // A hidden widget, or one its parent marked not child-visible, is skipped together with
    // everything under it.
    if (!gtk_widget_get_visible(widget) || !gtk_widget_get_child_visible(widget)) {
        return;
    }
    if (GTK_IS_LABEL(widget)) {
        GtkAllocation room{};
        gtk_widget_get_allocation(widget, &room);
        int min_width = 0;
        int min_height = 0;
        // The toolkit's sizes include the margins, its allocation does not.
        const int across = gtk_widget_get_margin_start(widget) + gtk_widget_get_margin_end(widget);
        const int down = gtk_widget_get_margin_top(widget) + gtk_widget_get_margin_bottom(widget);
        gtk_widget_get_preferred_width(widget, &min_width, nullptr);
        // Height is asked for the width the label really got plus its margins, so a wrapping
        // label's needed height follows its actual width.
        gtk_widget_get_preferred_height_for_width(widget, room.width + across, &min_height,
                                                  nullptr);
        // E.g. a preferred width of 120 with margins 6 and 6 is compared as 108 against the
        // allocation.
        min_width -= across;
        min_height -= down;
        // An ellipsizing label asks for the room of "…" alone: its layout
        // tells whether it left words out.
        const bool shortened = pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(widget)));
        const char* text = gtk_label_get_text(GTK_LABEL(widget));
        // Labels with no text are never reported, whatever their room.
        if ((room.width < min_width || room.height < min_height || shortened) && text != nullptr &&
            *text) {
            clipped.push_back(std::string(text) + " (" + std::to_string(room.width) + "x" +
                              std::to_string(room.height) + " for " + std::to_string(min_width) +
                              "x" + std::to_string(min_height) +
                              (shortened ? ", shortened)" : ")"));
        }
    }
    if (GTK_IS_CONTAINER(widget)) {
        // The returned list is owned here and freed after the walk; the widgets in it are not.
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* item = children; item != nullptr; item = item->next) {
            Collect(GTK_WIDGET(item->data), clipped);
        }
        g_list_free(children);
    }
}

}  // namespace

std::vector<std::string> ClippedLabels(GtkWidget* widget) {
    std::vector<std::string> clipped;
    Collect(widget, clipped);
    return clipped;
}

ScopedTextScale::ScopedTextScale(double factor) {
    GtkSettings* settings = gtk_settings_get_default();
    // Saved before the change so the destructor can restore it.
    g_object_get(settings, "gtk-xft-dpi", &previous_, nullptr);
    // The setting is in 1024ths of a dot per inch: factor 1.5 gives lround(96 * 1024 * 1.5) =
    // 147456.
    g_object_set(settings, "gtk-xft-dpi", static_cast<int>(std::lround(96 * 1024 * factor)),
                 nullptr);
    ui::ApplyDpi(ui::ChooseDpi(ui::DetectMonitorDpi()));
}

ScopedTextScale::~ScopedTextScale() {
    g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", previous_, nullptr);
    ui::ApplyDpi(ui::ChooseDpi(ui::DetectMonitorDpi()));
}

}  // namespace lumbra::test
