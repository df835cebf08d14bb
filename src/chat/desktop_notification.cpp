/*
 * Shows desktop notifications through libnotify, with optional click and action callbacks. Create
 * starts the library if it is not running, and the notifier's destructor stops it. Show builds a
 * notification and attaches a heap Clicks record whose lifetime follows the notification object.
 * It registers the callbacks against that record and releases the object when the service reports
 * it closed, or at once when showing fails.
 */
#include "chat/desktop_notification.h"

#include <libnotify/notify.h>

#include <memory>

#include "app/log_file.h"

namespace lumbra::chat {
namespace {

// What a shown notification's clicks run; freed with the notification.
struct Clicks {
    std::function<void()> on_click;
    std::function<void()> on_action;
};

// Both handlers get the Clicks record as user data. The record lives as long as the notification,
// so it exists whenever a click is reported.
void RunClick(NotifyNotification*, char*, gpointer data) {
    if (const auto& run = static_cast<Clicks*>(data)->on_click) {
        run();
    }
}

void RunAction(NotifyNotification*, char*, gpointer data) {
    if (const auto& run = static_cast<Clicks*>(data)->on_action) {
        run();
    }
}

}  // namespace

std::unique_ptr<DesktopNotifier> DesktopNotifier::Create(const std::string& application_name) {
    const std::string name = application_name.empty() ? "lumbra-parlette" : application_name;
    // A library that is already started is reused; a failed start yields no notifier.
    if (!notify_is_initted() && !notify_init(name.c_str())) {
        return nullptr;
    }
    return std::make_unique<DesktopNotifier>(Key());
}

DesktopNotifier::~DesktopNotifier() {
    if (notify_is_initted()) {
        notify_uninit();
    }
}

bool DesktopNotifier::Show(DesktopNotification notification) {
    NotifyNotification* shown =
        notify_notification_new(notification.summary.c_str(), notification.body.c_str(), nullptr);
    // The notification owns its clicks and frees them when it goes, and the
    // service's "closed" signal lets go of the last reference.
    Clicks* clicks = std::make_unique<Clicks>(Clicks{std::move(notification.on_click),
                                                     std::move(notification.on_action)})
                         .release();
    // The destroy function frees the record only when the notification object is finalized, so the
    // callbacks outlive the call to Show.
    g_object_set_data_full(G_OBJECT(shown), "lumbra-clicks", clicks, [](gpointer data) {
        std::unique_ptr<Clicks>(static_cast<Clicks*>(data)).reset();
    });
    if (clicks->on_click) {
        // The "default" action is the one invoked by a click on the notification body.
        notify_notification_add_action(shown, "default", notification.summary.c_str(), RunClick,
                                       clicks, nullptr);
    }
    if (clicks->on_action && !notification.action_label.empty()) {
        notify_notification_add_action(shown, "action", notification.action_label.c_str(),
                                       RunAction, clicks, nullptr);
    }
    g_signal_connect(
        shown, "closed",
        G_CALLBACK(+[](NotifyNotification* closed, gpointer) { g_object_unref(closed); }), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(shown, &error)) {
        app::LogLine("A desktop notification was not shown: %s",
                     error != nullptr ? error->message : "no service");
        g_clear_error(&error);
        // A notification that was not shown gets no "closed" signal, so its reference is dropped
        // here.
        g_object_unref(shown);
        return false;
    }
    return true;
}

}  // namespace lumbra::chat
