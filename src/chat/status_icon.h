#pragma once
// Parlette's status icon: a StatusNotifierItem through the desktop's
// status-icon service, with the gateway's state in its picture and title
// and a menu (open the chat, a new conversation, the recent conversations,
// the usage page, pause or resume, stop the assistant, settings, quit). Made only where a
// status-icon host is on the session bus: without one (plain GNOME), an
// icon would land nowhere, and the program must not behave as if the user
// could reach it. UI thread only.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chat/gateway_events.h"
#include "chat/status_icon_pictures.h"

namespace lumbra::chat {

// Whether a status-icon host is registered with the session's watcher; a
// bus or watcher that does not answer within a second counts as none.
bool StatusIconHostPresent();

struct StatusIconActions {
    std::function<void()> open_chat;
    std::function<void()> new_conversation;
    std::function<void(const std::string& id)> open_conversation;
    std::function<void()> pause_or_resume;
    std::function<void()> stop_assistant;
    std::function<void()> usage;
    std::function<void()> settings;
    std::function<void()> quit;
    std::function<void(const std::string& id)> switch_profile;
};

// One profile as the menu lists it.
struct ProfileEntry {
    std::string id;
    std::string name;
    bool active = false;
};

class StatusIcon {
  public:
    // Null when no host is present or the icon cannot be made.
    static std::unique_ptr<StatusIcon> Create(StatusIconActions actions);
    ~StatusIcon();
    StatusIcon(const StatusIcon&) = delete;
    StatusIcon& operator=(const StatusIcon&) = delete;

    // The picture and the title ("Parlette: Running"); `detail` (a reason)
    // follows the state's name in the title.
    void SetState(AssistantState state, const std::string& detail = {});
    AssistantState state() const { return state_; }
    const std::string& title() const { return title_; }

    // At most a few of the latest conversations, newest first.
    void SetRecent(std::vector<ConversationEntry> recent);
    // The profiles, offered to switch to when there is more than one.
    void SetProfiles(std::vector<ProfileEntry> profiles);

    struct Impl;
    // Made through Create only.
    struct Key {
        explicit Key() = default;
    };
    StatusIcon(Key, std::unique_ptr<Impl> impl);

  private:
    void RebuildMenu();

    std::unique_ptr<Impl> impl_;
    AssistantState state_ = AssistantState::Starting;
    std::string title_;
};

}  // namespace lumbra::chat
