#pragma once
// The gateway's event stream (GET /api/events, server-sent events with the
// token in a header), read on a thread of its own for as long as the object
// lives: each event goes to the main window as kGatewayEventMessage with a
// GatewayEvent payload. A stream that ends or cannot be opened is opened
// again after a pause that grows to half a minute; the token is only ever
// sent to a listener of the current user on the gateway's port.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ui/messages.h"

namespace lumbra::chat {

inline constexpr std::uint32_t kGatewayEventMessage = ui::WM_USER + 15;

struct GatewayEvent {
    std::string type;  // "reply-finished", "reply-failed", "paused", ...
    std::string data;  // its JSON text
};

// Splits server-sent event text into events; keeps an unfinished event in
// `pending` for the next piece. Lines other than "event:" and "data:" (the
// heartbeat's comments) are skipped.
class EventStreamParser {
  public:
    std::vector<GatewayEvent> Feed(std::string_view piece);

  private:
    std::string line_;
    GatewayEvent current_;
};

class GatewayEvents {
  public:
    // `token` is asked before each connection (the keyring may answer late).
    GatewayEvents(ui::WindowHandle window, std::string gateway_url,
                  std::function<std::string()> token);
    ~GatewayEvents();
    GatewayEvents(const GatewayEvents&) = delete;
    GatewayEvents& operator=(const GatewayEvents&) = delete;

    // Ends a pause between attempts now, and starts the pauses afresh: the
    // gateway was just seen answering.
    void ConnectNow();

  private:
    void Run();
    // Reads one stream until it ends or the object stops.
    void ReadOnce(const std::string& token);
    enum class Woken { PauseOver, ConnectNow, Stop };
    Woken Wait(std::chrono::milliseconds pause);

    ui::WindowHandle window_;
    std::string gateway_url_;
    std::function<std::string()> token_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool connect_now_ = false;
    std::thread thread_;
};

// Up to `limit` conversations of the gateway, newest first, as {id, title};
// empty when the gateway does not answer or is not the user's own.
struct ConversationEntry {
    std::string id;
    std::string title;
};
std::vector<ConversationEntry> FetchConversations(const std::string& gateway_url,
                                                  const std::string& token, std::size_t limit);

}  // namespace lumbra::chat
