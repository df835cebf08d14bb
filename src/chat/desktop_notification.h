#pragma once
// Desktop notifications through the desktop's notification service
// (org.freedesktop.Notifications, by libnotify): a summary, a body, and what
// a click on it does. The service decides how and whether to show it (a
// desktop's "do not disturb" included). UI thread only.

#include <functional>
#include <memory>
#include <string>

namespace lumbra::chat {

struct DesktopNotification {
    std::string summary{};
    std::string body{};
    // Run when the user clicks the notification; nothing when empty.
    std::function<void()> on_click{};
    // A button of its own ("Try again"), when named.
    std::string action_label{};
    std::function<void()> on_action{};
};

class DesktopNotifier {
  public:
    // Null when the library cannot start (no session bus).
    static std::unique_ptr<DesktopNotifier> Create(const std::string& application_name);
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // False when the service did not take it.
    bool Show(DesktopNotification notification);

    // Made through Create only.
    struct Key {
        explicit Key() = default;
    };
    explicit DesktopNotifier(Key) {}
};

}  // namespace lumbra::chat
