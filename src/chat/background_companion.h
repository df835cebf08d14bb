#pragma once
// What keeps Parlette with the user when its window is not in front: the
// status icon with the assistant's state and menu, desktop notifications
// for what the gateway reports while the window is elsewhere, and the
// window that closes into the background instead of ending the program.
// Owned by the main window; UI thread only.

#include <functional>
#include <memory>
#include <string>

#include "chat/desktop_notification.h"
#include "chat/gateway_events.h"
#include "chat/status_icon.h"
#include "ui/messages.h"

namespace lumbra::chat {

// What the companion asks of the main window.
struct CompanionWindow {
    std::function<bool()> is_active;  // the window is the one in front
    std::function<void()> show;       // brings it back (from hidden too)
    std::function<void()> hide;
    std::function<void()> close;  // ends the program, the gateway stays
    std::function<void(const std::string& script)> run_script;  // in the chat page
    std::function<void()> try_again;                            // the gateway's start
    std::function<void()> pause_or_resume;
    std::function<void()> stop_assistant;
    std::function<void()> open_usage;  // the usage page in the window
    std::function<void()> settings;
};

class BackgroundCompanion {
  public:
    BackgroundCompanion(ui::WindowHandle window, std::string gateway_url,
                        std::function<std::string()> token, CompanionWindow actions);
    ~BackgroundCompanion();

    // Whether the status icon is shown.
    bool has_status_icon() const { return icon_ != nullptr; }
    const StatusIcon* status_icon() const { return icon_.get(); }

    // The window's close button: true when the window went to the
    // background (the caller then keeps it), false when the program ends.
    bool OnCloseRequested();
    // Quit from a menu: the program ends whatever the choice above.
    void Quit();

    // The watcher's news.
    void GatewayAnswers();
    void GatewayGaveUp(const std::string& reason);
    void GatewayPaused(bool paused);
    // An event of the gateway's stream.
    void OnGatewayEvent(const GatewayEvent& event);

    // Shows the window with the conversation `id` open.
    void OpenConversation(const std::string& id);
    void NewConversation();

  private:
    void SetState(AssistantState state, const std::string& detail = {});
    void Notify(DesktopNotification notification);
    void RefreshRecent();

    ui::WindowHandle window_;
    std::string gateway_url_;
    std::function<std::string()> token_;
    CompanionWindow actions_;
    std::unique_ptr<DesktopNotifier> notifier_;
    std::unique_ptr<StatusIcon> icon_;
    std::unique_ptr<GatewayEvents> events_;
    AssistantState state_ = AssistantState::Starting;
    bool capped_ = false;
    bool quitting_ = false;
};

}  // namespace lumbra::chat
