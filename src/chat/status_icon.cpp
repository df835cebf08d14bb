/*
 * Shows the assistant's state as a desktop status icon whose menu runs the caller's actions.
 * Create asks the session bus for a status-icon host, draws the state pictures into the runtime
 * folder and makes the indicator with the Starting picture, building the first menu before the
 * icon is made active. SetState, SetRecent and SetProfiles store what they are given and rebuild
 * the whole menu. Each rebuild replaces both the menu and the handler functions its items call.
 * The destructor sets the indicator passive.
 */
#include "chat/status_icon.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "app/app_context.h"
#include "app/language_file.h"
#include "platform/gobject_ptr.h"

namespace lumbra::chat {
namespace {

// The D-Bus call's timeout in milliseconds, so a watcher that hangs delays start-up by at most a
// second.
constexpr int kWatcherAnswerMs = 1000;
// The recent submenu lists no more than this many conversations.
constexpr std::size_t kRecentShown = 5;

std::string Text(const char* key) {
    return app::GetText(key, "UI");
}

// Maps a state to its language-file key in the "UI" section.
const char* StateTextKey(AssistantState state) {
    switch (state) {
        case AssistantState::Starting:
            return "StateStarting";
        case AssistantState::Running:
            return "StateRunning";
        case AssistantState::Stopped:
            return "StateStopped";
        case AssistantState::Paused:
            return "StatePaused";
        case AssistantState::Capped:
            return "StateCapped";
    }
    // Reached only for a value outside the enum's five names.
    return "StateStarting";
}

// The folder the state pictures are drawn into: the session's runtime
// folder, which is the user's own and emptied at log-out.
std::string IconFolder() {
    // Falls back to the temporary folder when GLib gives no runtime folder.
    const char* runtime = g_get_user_runtime_dir();
    return std::string(runtime != nullptr ? runtime : g_get_tmp_dir()) + "/lumbra-parlette-icons";
}

}  // namespace

struct StatusIcon::Impl {
    StatusIconActions actions;
    platform::GObjectPtr<AppIndicator> indicator;
    std::vector<ConversationEntry> recent;
    std::vector<ProfileEntry> profiles;
    // Kept alive here: a menu item's handler finds its action through it.
    std::vector<std::unique_ptr<std::function<void()>>> handlers;
};

// Reads the watcher's IsStatusNotifierHostRegistered property; no bus, no reply, or a value that
// is not a true boolean all give false.
bool StatusIconHostPresent() {
    GError* error = nullptr;
    platform::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // NO_AUTO_START keeps the call from launching a watcher that is not already running.
    GVariant* answer = g_dbus_connection_call_sync(
        bus.get(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kWatcherAnswerMs, nullptr, &error);
    if (answer == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariant* value = nullptr;
    // The "(v)" unpacking hands back its own reference to the inner value, released below with the
    // reply.
    g_variant_get(answer, "(v)", &value);
    const bool registered = value != nullptr &&
                            g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                            g_variant_get_boolean(value);
    if (value != nullptr) {
        g_variant_unref(value);
    }
    g_variant_unref(answer);
    return registered;
}

std::unique_ptr<StatusIcon> StatusIcon::Create(StatusIconActions actions) {
    // The host is checked first, so no pictures are written on a desktop that could not show them.
    if (!StatusIconHostPresent() || !WriteStateIcons(IconFolder())) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->actions = std::move(actions);
    // The indicator finds its pictures by name inside IconFolder, so the names must match the
    // files WriteStateIcons just wrote.
    impl->indicator.reset(app_indicator_new_with_path(
        "lumbra-parlette", StateIconName(AssistantState::Starting).c_str(),
        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, IconFolder().c_str()));
    if (!impl->indicator) {
        return nullptr;
    }
    // Key has an explicit default constructor, so only code that can name it, as Create does here,
    // can reach this public constructor.
    auto icon = std::make_unique<StatusIcon>(Key(), std::move(impl));
    // Sets the title and builds the first menu before the icon turns active, so it never appears
    // without a menu.
    icon->SetState(AssistantState::Starting);
    app_indicator_set_status(icon->impl_->indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
    return icon;
}

StatusIcon::StatusIcon(Key, std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StatusIcon::~StatusIcon() {
    // impl_ may be null after a move-out.
    if (impl_ && impl_->indicator) {
        app_indicator_set_status(impl_->indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
    }
}

void StatusIcon::SetState(AssistantState state, const std::string& detail) {
    state_ = state;
    // With detail "no answer", the title becomes the product name, ": ", the state's text, then "
    // (no answer)".
    title_ = app::App().product_name + ": " + Text(StateTextKey(state));
    if (!detail.empty()) {
        title_ += " (" + detail + ")";
    }
    app_indicator_set_icon_full(impl_->indicator.get(), StateIconName(state).c_str(),
                                title_.c_str());
    app_indicator_set_title(impl_->indicator.get(), title_.c_str());
    RebuildMenu();
}

void StatusIcon::SetRecent(std::vector<ConversationEntry> recent) {
    // Keeps the first five in the caller's order; for eight entries, the last three are dropped.
    if (recent.size() > kRecentShown) {
        recent.resize(kRecentShown);
    }
    impl_->recent = std::move(recent);
    RebuildMenu();
}

void StatusIcon::SetProfiles(std::vector<ProfileEntry> profiles) {
    impl_->profiles = std::move(profiles);
    RebuildMenu();
}

// The menu is made anew whenever what it shows changes: the service reads
// the whole menu again anyway, and the items stay simple.
void StatusIcon::RebuildMenu() {
    // The new menu and its handlers are built completely before either replaces what is in place.
    GtkWidget* menu = gtk_menu_new();
    std::vector<std::unique_ptr<std::function<void()>>> handlers;
    // Returns the item so a submenu can be attached to it; an empty action leaves the item
    // disabled, as for the title line and the "no recent" placeholder.
    const auto add = [&](GtkWidget* parent, const std::string& label, std::function<void()> run) {
        GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
        if (run) {
            // Each action sits behind its own unique_ptr so its address stays fixed while the
            // vector grows; the signal holds that raw address.
            handlers.push_back(std::make_unique<std::function<void()>>(std::move(run)));
            // The unary plus turns the captureless lambda into a plain function pointer, which
            // G_CALLBACK needs.
            g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer action) {
                                 (*static_cast<std::function<void()>*>(action))();
                             }),
                             handlers.back().get());
        } else {
            gtk_widget_set_sensitive(item, FALSE);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(parent), item);
        return item;
    };
    const auto separator = [&] {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    };
    const StatusIconActions& actions = impl_->actions;
    // The first line says the state, as the picture does.
    add(menu, title_, {});
    separator();
    add(menu, Text("TrayOpenChat"), actions.open_chat);
    add(menu, Text("TrayNewConversation"), actions.new_conversation);
    // A parent item gets an action that does nothing, so it is not disabled and its submenu stays
    // reachable.
    GtkWidget* recent_item = add(menu, Text("TrayRecent"), [] {});
    GtkWidget* recent_menu = gtk_menu_new();
    for (const ConversationEntry& conversation : impl_->recent) {
        // The action and id are copied into the closure, so a later SetRecent that replaces the
        // list leaves this handler valid.
        add(recent_menu, conversation.title,
            [open = actions.open_conversation, id = conversation.id] { open(id); });
    }
    if (impl_->recent.empty()) {
        add(recent_menu, Text("TrayNoRecent"), {});
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(recent_item), recent_menu);
    add(menu, Text("TrayUsage"), actions.usage);
    // The profile submenu appears only with two or more profiles and a switch action to call.
    if (impl_->profiles.size() > 1 && actions.switch_profile) {
        GtkWidget* profiles_item = add(menu, Text("TrayProfiles"), [] {});
        GtkWidget* profiles_menu = gtk_menu_new();
        for (const ProfileEntry& profile : impl_->profiles) {
            GtkWidget* item = gtk_check_menu_item_new_with_label(profile.name.c_str());
            // Checked before the handler is connected: showing is no choice.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), profile.active);
            // The active profile gets no handler, so choosing it switches nothing.
            if (!profile.active) {
                handlers.push_back(std::make_unique<std::function<void()>>(
                    [run = actions.switch_profile, id = profile.id] { run(id); }));
                g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer action) {
                                     (*static_cast<std::function<void()>*>(action))();
                                 }),
                                 handlers.back().get());
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(profiles_menu), item);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(profiles_item), profiles_menu);
    }
    separator();
    // The label follows state_, which is why SetState rebuilds the menu.
    add(menu, Text(state_ == AssistantState::Paused ? "TrayResume" : "TrayPause"),
        actions.pause_or_resume);
    add(menu, Text("TrayStop"), actions.stop_assistant);
    add(menu, Text("TraySettings"), actions.settings);
    separator();
    add(menu, Text("TrayQuit"), actions.quit);
    gtk_widget_show_all(menu);
    // The service takes its own reference; the old menu and its handlers go
    // once the new one is in place.
    app_indicator_set_menu(impl_->indicator.get(), GTK_MENU(menu));
    // Replacing the vector destroys the old menu's action functions, which only happens after the
    // new menu is installed.
    impl_->handlers = std::move(handlers);
}

}  // namespace lumbra::chat
