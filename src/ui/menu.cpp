/*
 * Builds a GTK pop-up menu from a Menu layout of the skin, shows it over its owner window and
 * turns item activations into WM_MENUCLICK messages posted to the owner. Popup parses the layout
 * and calls Build, which walks MenuElement and MenuSeparator children recursively and keeps one
 * Item per element in items_. Check state is kept in a map shared with the owner: Build and
 * SetCheck copy it into the check items, and OnActivate puts a toggled item back to the map's
 * value. syncing_ is raised around each change the program makes, so the activate signal it fires
 * is not taken for a click.
 */
#include "ui/menu.h"

#include <pugixml.hpp>

#include "ui/skin_resources.h"
#include "ui/window.h"
#include "ui/window_registry.h"

namespace lumbra::ui {
namespace {

// A menu is a window of its own and does not take the direction of the
// window it opens over; widgets take no direction from their parents either.
// Set on every part, a right-to-left menu aligns its texts to the right and
// opens its submenus to the left.
void SetDirectionOfAll(GtkWidget* widget, GtkTextDirection direction) {
    gtk_widget_set_direction(widget, direction);
    if (GTK_IS_MENU_ITEM(widget)) {
        // A submenu hangs from its item rather than being one of its children, so the container
        // walk below would not reach it.
        if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) {
            SetDirectionOfAll(submenu, direction);
        }
    }
    if (GTK_IS_CONTAINER(widget)) {
        // The lambda captures nothing so it can serve as a C callback; the direction travels in
        // the data pointer instead.
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) {
                SetDirectionOfAll(child, static_cast<GtkTextDirection>(GPOINTER_TO_INT(data)));
            },
            GINT_TO_POINTER(direction));
    }
}

}  // namespace

// The menu back pointer lets the static OnActivate reach its MenuWindow; the Item is the signal's
// user data and lives in items_.
struct MenuWindow::Item {
    MenuWindow* menu;
    GtkWidget* widget;
    std::string name;
    std::string user_data;
    std::string text;
    bool checkable;
};

MenuWindow::MenuWindow(Key, WindowHandle owner, std::shared_ptr<MenuCheckMap> checks)
    : owner_(owner), checks_(std::move(checks)) {
    // Without a shared map the menu keeps its own, so check marks then last only as long as this
    // menu.
    if (!checks_) {
        checks_ = std::make_shared<MenuCheckMap>();
    }
}

MenuWindow::~MenuWindow() {
    if (menu_ != nullptr) {
        for (auto& [name, item] : items_) {
            // Handlers are matched by their Item data pointer, so no activate raised while the
            // menu is torn down reaches an Item.
            g_signal_handlers_disconnect_matched(item->widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                                 nullptr, item.get());
        }
        gtk_widget_destroy(menu_);
        // Drops the reference taken by g_object_ref_sink in Popup.
        g_object_unref(menu_);
    }
}

std::unique_ptr<MenuWindow> MenuWindow::Popup(Window& owner, std::string_view layout, int x, int y,
                                              std::shared_ptr<MenuCheckMap> checks) {
    const auto xml = LoadSkinResource(layout);
    pugi::xml_document doc;
    // Null when the resource is missing, is no XML or has no Menu root.
    if (!xml || !doc.load_buffer(xml->data(), xml->size()) || !doc.child("Menu")) {
        return nullptr;
    }
    auto menu = std::make_unique<MenuWindow>(Key(), owner.handle(), std::move(checks));
    menu->menu_ = gtk_menu_new();
    // Sinks the floating reference, so menu_ stays alive until the destructor however the toolkit
    // handles the popped-up menu.
    g_object_ref_sink(menu->menu_);
    const pugi::xml_node root = doc.child("Menu");
    menu->Build(menu->menu_, root);
    gtk_widget_show_all(menu->menu_);

    GtkWidget* anchor = GTK_WIDGET(owner.gtk_window());
    // Right to left, the toolkit mirrors the corners as well: the menu then
    // hangs from the point to the left, as its submenus do.
    SetDirectionOfAll(menu->menu_, gtk_widget_get_direction(anchor));
    // The anchor needs a GdkWindow for gtk_widget_get_window below.
    gtk_widget_realize(anchor);
    // A 1x1 rectangle at the point; with north-west gravity on both sides the menu's corner lands
    // on it.
    const GdkRectangle rect{x, y, 1, 1};
    GdkEvent* trigger =
        gtk_get_current_event();  // the click that opens the menu, when there is one
    gtk_menu_popup_at_rect(GTK_MENU(menu->menu_), gtk_widget_get_window(anchor), &rect,
                           GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
    // Opened from the keyboard, the menu starts on its first item so the
    // arrow keys, Enter and Escape work on it at once.
    if (trigger == nullptr || trigger->type == GDK_KEY_PRESS || trigger->type == GDK_KEY_RELEASE) {
        // With no current event at all, the menu is treated as opened from the keyboard too.
        gtk_menu_shell_select_first(GTK_MENU_SHELL(menu->menu_), TRUE);
    }
    if (trigger != nullptr) {
        gdk_event_free(trigger);
    }
    return menu;
}

std::unique_ptr<MenuWindow> MenuWindow::PopupBelow(Window& owner, std::string_view layout,
                                                   const Rect& control,
                                                   std::shared_ptr<MenuCheckMap> checks) {
    const bool right_to_left =
        gtk_widget_get_direction(GTK_WIDGET(owner.gtk_window())) == GTK_TEXT_DIR_RTL;
    // Right to left the menu hangs from its top-right corner, so the control's right edge is the
    // leading one.
    return Popup(owner, layout, right_to_left ? control.right : control.left, control.bottom,
                 std::move(checks));
}

void MenuWindow::Build(GtkWidget* menu, const pugi::xml_node& node) {
    for (const pugi::xml_node& child : node.children()) {
        const std::string_view tag = child.name();
        if (tag == "MenuSeparator") {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        if (tag != "MenuElement") {
            continue;
        }
        auto item = std::make_unique<Item>();
        item->menu = this;
        item->name = child.attribute("name").value();
        item->user_data = child.attribute("userdata").value();
        item->text = child.attribute("text").value();
        item->checkable =
            child.attribute("checkable").as_bool(false) || checks_->contains(item->name);
        item->widget = item->checkable ? gtk_check_menu_item_new_with_label(item->text.c_str())
                                       : gtk_menu_item_new_with_label(item->text.c_str());
        // An item with children gets a submenu and no activate handler, so only leaves post
        // commands.
        if (child.child("MenuElement")) {
            GtkWidget* submenu = gtk_menu_new();
            Build(submenu, child);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item->widget), submenu);
        } else {
            if (item->checkable) {
                const auto it = checks_->find(item->name);
                // Setting the mark fires activate; the flag keeps that from being posted.
                syncing_ = true;
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item->widget),
                                               it != checks_->end() && it->second);
                syncing_ = false;
            }
            g_signal_connect(item->widget, "activate", G_CALLBACK(OnActivate), item.get());
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item->widget);
        if (!item->name.empty()) {
            items_[item->name] = std::move(item);
        } else {
            // Unnamed items are keyed by the count so far, e.g. with two items stored the next one
            // becomes "#2".
            items_["#" + std::to_string(items_.size())] = std::move(item);
        }
    }
}

// The toolkit has already toggled the mark; its new value goes into the command, then the mark
// returns to the map's value. For example, an item mapped to false shows true after the click,
// reports checked=true, and goes back to false until the owner calls SetCheck(name, true).
void MenuWindow::OnActivate(GtkMenuItem*, Item* item) {
    MenuWindow* menu = item->menu;
    if (menu->syncing_) {
        return;  // a check mark set by the program, not a click
    }
    MenuCommand command{item->name, item->user_data, item->text, false};
    if (item->checkable) {
        command.checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item->widget));
        // The map, not the toolkit, owns the check state; the owner decides.
        menu->syncing_ = true;
        const auto it = menu->checks_->find(item->name);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item->widget),
                                       it != menu->checks_->end() && it->second);
        menu->syncing_ = false;
    }
    // Posted rather than handled here, so the owner acts after the signal has returned.
    PostMessage(menu->owner_, Message{WM_MENUCLICK, 0, 0, std::move(command)});
}

void MenuWindow::SetCheck(std::string_view name, bool checked) {
    (*checks_)[std::string(name)] = checked;
    const auto it = items_.find(name);
    if (it != items_.end() && it->second->checkable) {
        syncing_ = true;
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second->widget), checked);
        syncing_ = false;
    }
}

// Reads the widget, not the map; false for an unknown or non-checkable item.
bool MenuWindow::IsChecked(std::string_view name) const {
    const auto it = items_.find(name);
    if (it == items_.end() || !it->second->checkable) {
        return false;
    }
    return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(it->second->widget));
}

bool MenuWindow::IsOpen() const {
    return menu_ != nullptr && gtk_widget_get_visible(menu_);
}

bool MenuWindow::ClickItem(std::string_view name) {
    const auto it = items_.find(name);
    if (it == items_.end()) {
        return false;
    }
    // Runs OnActivate as a click would, then closes the menu; an item with a submenu posts
    // nothing.
    gtk_menu_item_activate(GTK_MENU_ITEM(it->second->widget));
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu_));
    return true;
}

std::string MenuWindow::ItemText(std::string_view name) const {
    const auto it = items_.find(name);
    return it == items_.end() ? std::string() : it->second->text;
}

void MenuWindow::SetItemText(std::string_view name, const std::string& text) {
    const auto it = items_.find(name);
    if (it != items_.end()) {
        // Kept in step with the label so ItemText and later commands carry the new text.
        it->second->text = text;
        gtk_menu_item_set_label(GTK_MENU_ITEM(it->second->widget), text.c_str());
    }
}

void MenuWindow::SetItemVisible(std::string_view name, bool visible) {
    const auto it = items_.find(name);
    if (it != items_.end()) {
        gtk_widget_set_visible(it->second->widget, visible);
    }
}

bool MenuWindow::IsItemVisible(std::string_view name) const {
    const auto it = items_.find(name);
    return it != items_.end() && gtk_widget_get_visible(it->second->widget);
}

}  // namespace lumbra::ui
