/*
 * Connects the status icon, desktop notifications and the gateway's event stream to the main
 * window, which it reaches only through the CompanionWindow callbacks. The constructor creates the
 * notifier and the icon, fills the icon's profile list, and then opens the event stream. The
 * notifier and the icon may each be missing, so every use of them checks for null. The watcher's
 * calls (GatewayAnswers, GatewayGaveUp, GatewayPaused) and the stream's events all change state_
 * through SetState, which copies it to the icon. capped_ keeps a spending pause apart from state_,
 * so a later answer still shows Capped. quitting_ makes the close button end the program instead
 * of hiding the window.
 */
#include "chat/background_companion.h"

#include <json/json.h>

#include <cstdio>

#include "app/app_context.h"
#include "app/language_file.h"
#include "app/message_dialog.h"
#include "app/settings_layout.h"
#include "app/startup.h"
#include "chat/chat_menu.h"
#include "config/json_text.h"
#include "dialogs/profile_menu.h"
#include "profiles/profile_list.h"
#include "profiles/profile_paths.h"

namespace lumbra::chat {
namespace {

// The number of recent conversations RefreshRecent asks for, to list on the icon's menu.
constexpr std::size_t kRecentShown = 5;

std::string Text(const char* key, const char* section = "UI") {
    return app::GetText(key, section);
}

// Returns an empty string when the data is not an object, or the member is missing or not a
// string. Callers then need no checks of their own.
std::string Field(const Json::Value& data, const char* name) {
    return data.isObject() && data[name].isString() ? data[name].asString() : std::string();
}

// A sum of money in the cap's currency: "2.50 USD".
std::string Money(const Json::Value& data, const char* name) {
    // A missing or non-numeric sum gives an empty string. A cap of 2.5 with currency "USD" gives
    // "2.50 USD", and without a currency just "2.50".
    if (!data.isObject() || !data[name].isNumeric()) {
        return {};
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", data[name].asDouble());
    const std::string currency = Field(data, "currency");
    return currency.empty() ? std::string(text) : std::string(text) + " " + currency;
}

// Whether the user keeps this kind of notification on.
bool Wanted(const app::IntSetting& kind) {
    // Any non-zero stored value counts as on.
    return app::ReadSetting(app::App(), kind) != 0;
}

}  // namespace

BackgroundCompanion::BackgroundCompanion(ui::WindowHandle window, std::string gateway_url,
                                         std::function<std::string()> token,
                                         CompanionWindow actions)
    : window_(window),
      gateway_url_(std::move(gateway_url)),
      token_(std::move(token)),
      actions_(std::move(actions)) {
    // The notifier may be null; Notify then drops every notification.
    notifier_ = DesktopNotifier::Create(app::App().product_name);
    // The callbacks capture this. icon_ is declared after actions_, so it is destroyed before
    // actions_, and its callbacks can use actions_ for as long as the icon exists.
    icon_ = StatusIcon::Create(StatusIconActions{
        .open_chat = [this] { actions_.show(); },
        .new_conversation = [this] { NewConversation(); },
        .open_conversation = [this](const std::string& id) { OpenConversation(id); },
        .pause_or_resume = [this] { actions_.pause_or_resume(); },
        .stop_assistant =
            [this] {
                // quitting_ is set before the action, so a close request that the action causes is
                // not turned into hiding.
                quitting_ = true;  // the window closes for good
                actions_.stop_assistant();
            },
        .usage = [this] { actions_.open_usage(); },
        .settings = [this] { actions_.settings(); },
        .quit = [this] { Quit(); },
        .switch_profile = [this](const std::string& id) { SwitchChatProfile(window_, id); },
    });
    if (icon_ != nullptr) {
        // An entry is marked active when its id matches the data folder's active profile.
        std::vector<ProfileEntry> entries;
        const std::string active = profiles::ActiveProfileId(app::App().data_folder);
        for (const profiles::Profile& profile : profiles::ListProfiles(app::App().data_folder)) {
            entries.push_back({profile.id, dialogs::ProfileDisplayName(profile.id, profile.name),
                               profile.id == active});
        }
        icon_->SetProfiles(std::move(entries));
    }
    events_ = std::make_unique<GatewayEvents>(window_, gateway_url_, token_);
}

BackgroundCompanion::~BackgroundCompanion() = default;

bool BackgroundCompanion::OnCloseRequested() {
    // After Quit, or a stop from the icon, the window closes whatever the setting.
    if (quitting_) {
        return false;
    }
    // With an icon, any value but 0 hides the window, including a negative, never-asked value.
    // Without an icon, a negative value leads to the question below, and only 1 hides.
    int keep = app::ReadSetting(app::App(), app::settings::kKeepRunning);
    if (icon_ != nullptr) {
        // The icon is where the user finds the assistant again.
        if (keep == 0) {
            return false;
        }
        actions_.hide();
        return true;
    }
    if (keep < 0) {
        // No icon to come back through: asked once, and the answer kept.
        keep =
            app::ShowMessage(window_, Text("KeepRunningAsk", "Message"), Text("Title", "Message"),
                             app::MB_YESNO | app::MB_ICONINFORMATION, false) == app::IDYES
                ? 1
                : 0;
        // The answer is stored, so the question is never shown again.
        app::WriteSetting(app::App(), app::settings::kKeepRunning, keep);
    }
    if (keep != 1) {
        return false;
    }
    actions_.hide();
    // Each hide without an icon shows this hint, and clicking it brings the window back.
    Notify({.summary = app::App().product_name,
            .body = app::FormatText(Text("KeepRunningHow", "Message"), app::App().product_name),
            .on_click = [this] { actions_.show(); }});
    return true;
}

void BackgroundCompanion::Quit() {
    quitting_ = true;
    actions_.close();
}

void BackgroundCompanion::SetState(AssistantState state, const std::string& detail) {
    state_ = state;
    if (icon_ != nullptr) {
        icon_->SetState(state, detail);
    }
}

void BackgroundCompanion::GatewayAnswers() {
    // Running and Capped both mean the gateway had already answered. Any other state means it has
    // just come up.
    const bool was_running = state_ == AssistantState::Running || state_ == AssistantState::Capped;
    // capped_ outlives the watcher's state changes, so a gateway that answers while capped for
    // spending still shows as Capped.
    SetState(capped_ ? AssistantState::Capped : AssistantState::Running);
    if (!was_running) {
        RefreshRecent();
        // The stream's retries may have grown long while the gateway
        // started; what it says from now on should not wait for them.
        if (events_) {
            events_->ConnectNow();
        }
    }
}

void BackgroundCompanion::GatewayGaveUp(const std::string& reason) {
    SetState(AssistantState::Stopped, reason);
    // While the window is in front, or failure notices are off, only the icon's state changes.
    if (actions_.is_active() || !Wanted(app::settings::kNotifyFailures)) {
        return;
    }
    Notify({.summary = Text("NotifyGatewayStopped", "Message"),
            .body = reason,
            .on_click = [this] { actions_.show(); },
            .action_label = Text("NotifyTryAgain", "Message"),
            .on_action = [this] { actions_.try_again(); }});
}

void BackgroundCompanion::GatewayPaused(bool paused) {
    // Resuming shows Starting, not Running. GatewayAnswers moves the state on once the gateway
    // replies.
    SetState(paused ? AssistantState::Paused : AssistantState::Starting);
}

void BackgroundCompanion::OnGatewayEvent(const GatewayEvent& event) {
    // Unparsable data becomes a null value, so every Field and Money call below returns empty
    // instead of failing.
    const Json::Value data = config::ParseJsonText(event.data).value_or(Json::Value());
    const std::string conversation = Field(data, "conversation");
    // The id is captured by value, so a later click on the notification still opens the right
    // conversation.
    const auto open = [this, conversation] { OpenConversation(conversation); };
    if (event.type == "reply-finished") {
        RefreshRecent();
        if (!actions_.is_active() && Wanted(app::settings::kNotifyReplies)) {
            const std::string title = Field(data, "title");
            // A conversation without a title uses the product name as the summary.
            Notify({.summary = title.empty() ? app::App().product_name : title,
                    .body = Field(data, "firstLine"),
                    .on_click = open});
        }
    } else if (event.type == "reply-failed") {
        if (!actions_.is_active() && Wanted(app::settings::kNotifyFailures)) {
            Notify({.summary = Text("NotifyReplyFailed", "Message"),
                    .body = Field(data, "reason"),
                    .on_click = open});
        }
    } else if (event.type == "paused") {
        // The gateway says so again to a program that connects during a
        // pause, so this only shows the state; the once-a-period notice
        // below tells the user.
        capped_ = true;
        // The icon's detail is the cap's sum, such as "2.50 USD", and is empty when the event
        // carries no cap.
        SetState(AssistantState::Capped, Money(data, "cap"));
    } else if (event.type == "resumed") {
        capped_ = false;
        // Only a Capped display goes back to Running. A Stopped or Paused state set by the watcher
        // is left as it is.
        if (state_ == AssistantState::Capped) {
            SetState(AssistantState::Running);
        }
    } else if (event.type == "usage-threshold") {
        // An event without a numeric percent is dropped. Every event is dropped while the window
        // is in front or spending notices are off.
        if (!data.isObject() || !data["percent"].isNumeric() || actions_.is_active() ||
            !Wanted(app::settings::kNotifySpending)) {
            return;
        }
        // asInt truncates, so 99.9 counts as 99 and gives the warning, for example "1.80 USD /
        // 2.50 USD". A value of 100 or more says the cap is reached.
        if (data["percent"].asInt() < 100) {
            Notify({.summary = Text("NotifyCapNear", "Message"),
                    .body = Money(data, "spent") + " / " + Money(data, "cap"),
                    .on_click = [this] { actions_.show(); }});
        } else {
            Notify({.summary = Text("NotifyCapReached", "Message"),
                    .body = app::FormatText(Text("NotifyCapOf", "Message"), Money(data, "cap")),
                    .on_click = [this] { actions_.show(); }});
        }
    }
}

void BackgroundCompanion::OpenConversation(const std::string& id) {
    actions_.show();
    // An empty id only shows the window. Otherwise the id becomes a JSON quoted string, which is
    // also a valid script string, and then passes through encodeURIComponent. So quotes or '#' in
    // the id can break neither the script nor the address.
    if (!id.empty()) {
        // The page opens the conversation its address names after "#".
        actions_.run_script("location.hash = 'conversation=' + encodeURIComponent(" +
                            Json::valueToQuotedString(id.c_str()) + ");");
    }
}

void BackgroundCompanion::NewConversation() {
    actions_.show();
    // Optional chaining makes this do nothing when the page has no element with that id.
    actions_.run_script("document.getElementById('new-chat')?.click();");
}

void BackgroundCompanion::Notify(DesktopNotification notification) {
    if (notifier_ != nullptr) {
        notifier_->Show(std::move(notification));
    }
}

void BackgroundCompanion::RefreshRecent() {
    // Each refresh reads a fresh token from token_.
    if (icon_ != nullptr) {
        icon_->SetRecent(FetchConversations(gateway_url_, token_(), kRecentShown));
    }
}

}  // namespace lumbra::chat
