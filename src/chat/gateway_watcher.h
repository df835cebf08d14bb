#pragma once
// The gateway watcher: a thread that keeps the gateway running for as long
// as the chat window program runs. It asks the gateway's address (HEAD,
// status 200 within 5 seconds, on one connection handle used again and
// again) whether it answers. Once it does, the watcher holds the recorded
// gateway (gateway/gateway_record.h) by a descriptor of its process and
// learns of its end the moment it ends; while it holds one it asks the
// address only every few seconds. A gateway it cannot hold (one that never
// says it listens, so was never recorded) is asked twice a second.
//
// When the gateway does not answer, the watcher starts it. A start returns
// once the gateway says it listens, and the watcher asks at once; a gateway
// that was started but has not said so is left up to 10 seconds to come up
// before it is started again, asked all the while, so its first answer ends
// that wait. Each time the address answers again after not answering, the
// main window is told once, so that it loads the page again (a window made
// later loads it by itself, and a reload then would cut off what the user
// began on the page).
//
// Only a listener of the current user on the gateway's port counts as the
// gateway (gateway_identity.h). When another user's program holds the port,
// the gateway counts as not answering, no request goes there, no gateway is
// started (it could not listen there), and the user is told once, naming
// the port and the program where it can be seen; again only after the port
// was free or ours in between.
//
// A gateway that does not come up is started again with growing pauses
// (restart_backoff.h); after a few starts in a short time without an answer
// the watcher stops starting it, reports the reason (the port's holder or
// the last lines of the gateway's log) once, and waits for "try again", or
// for a gateway that answers after all.
//
// While the user has paused the assistant (gateway/gateway_pause.h) the
// watcher starts nothing: a gateway that ends stays down, and the window is
// told the pause began, and again once it is lifted, after which the
// watcher starts the gateway at once.
//
// A missing runtime bundle (no plugin folder) is reported once with
// "VXEnvFailed" (on the UI thread, without owner) and ends the watcher; the
// window still opens.
//
// Stop sets the stop flag, which also cuts short a pause, a start's wait or
// a request in progress, and waits at most 5 seconds; a watcher still busy
// after that (waiting for the user to close its message) is left to end
// with the process. The gateway itself is never stopped.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/app_context.h"
#include "chat/chat_settings.h"
#include "chat/restart_backoff.h"
#include "gateway/gateway_launch.h"
#include "platform/process_list.h"
#include "ui/messages.h"

namespace lumbra::chat {

// The gateway-ready message, sent (synchronously) to Parlette's main window;
// its wparam is kFirstAnswer for the first answer the watcher saw.
inline constexpr std::uint32_t kGatewayReadyMessage = ui::WM_USER + 11;
inline constexpr std::intptr_t kFirstAnswer = 1;
// The watcher gave up starting the gateway; the payload is a GatewayFailure.
inline constexpr std::uint32_t kGatewayGaveUpMessage = ui::WM_USER + 12;

// The pause began (wparam kPaused) or ended (wparam 0); posted to the main
// window. A pause the watcher found before the window was published is not
// told again: a window made later asks gateway::IsPaused itself.
inline constexpr std::uint32_t kGatewayPausedMessage = ui::WM_USER + 14;
inline constexpr std::intptr_t kPaused = 1;

struct GatewayFailure {
    std::string reason;               // may be empty
    std::function<void()> try_again;  // safe to call after the watcher ended
};

inline constexpr std::chrono::milliseconds kCheckInterval{500};
inline constexpr std::chrono::milliseconds kPauseAfterStart{10000};
// How often a gateway the watcher holds is asked whether it still answers.
inline constexpr std::chrono::milliseconds kHeldCheckInterval{5000};
inline constexpr std::chrono::milliseconds kWatcherStopBound{5000};
inline constexpr long kCheckTimeoutSeconds = 5;

// What the watcher does, replaceable for tests.
struct WatcherActions {
    std::string url;            // the address asked
    std::string plugin_folder;  // must exist, or the watcher ends
    // Runs first on the watcher's thread, before any check (Parlette reads
    // its secrets there).
    std::function<void()> prepare;
    // Starts the gateway; `stopping` tells a long wait for its readiness
    // that the watcher is being stopped.
    std::function<config::GatewayStart(const std::function<bool()>& stopping)> start_gateway;
    // The gateway that answers, held while it runs; nothing when it cannot
    // be told from other processes.
    std::function<std::optional<platform::PinnedProcess>()> hold_gateway;
    // Tells the main window the gateway answers (again): `first` for the
    // first answer since the watcher started.
    std::function<void(bool first)> gateway_ready;
    std::function<void()> runtime_missing;
    // Receives the message naming the port and its holder.
    std::function<void(const std::string& message)> port_taken;
    // Why the gateway does not come up, asked when the watcher gives up.
    std::function<std::string()> failure_reason;
    // The watcher stopped starting the gateway.
    std::function<void(GatewayFailure failure)> gave_up;
    // Whether the user paused the assistant; asked before every check.
    std::function<bool()> paused;
    // The pause began (true) or ended (false); told once per change.
    std::function<void(bool paused)> pause_changed;
    std::chrono::milliseconds interval = kCheckInterval;
    std::chrono::milliseconds pause_after_start = kPauseAfterStart;
    std::chrono::milliseconds held_interval = kHeldCheckInterval;
    RestartPolicy restart;
};

// The program's own actions: the gateway's address, the bundle's plugin
// folder, the start with `base_environment` (Parlette's environment, copied
// by the caller on the UI thread), the ready message to the published main
// window, and the "VXEnvFailed" and port messages without owner.
WatcherActions ChatWatcherActions(const app::AppContext& context, ChatSettings& settings,
                                  std::vector<std::string> base_environment);

class GatewayWatcher {
  public:
    explicit GatewayWatcher(WatcherActions actions);
    ~GatewayWatcher();
    GatewayWatcher(const GatewayWatcher&) = delete;
    GatewayWatcher& operator=(const GatewayWatcher&) = delete;

    // Starts the thread unless it runs.
    void Start();
    // True when the thread ended within the bound.
    bool Stop(std::chrono::milliseconds bound = kWatcherStopBound);
    bool running() const;
    // The gateway answered the last check.
    bool gateway_up() const;
    // The user's pause held at the last check.
    bool gateway_paused() const;
    // Starts the gateway again after the watcher gave up.
    void TryAgain();

    struct State;  // shared with the thread (internal)

  private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// The main window's handle for the ready message; 0 until the window
// publishes it and after it is gone.
void PublishChatWindow(ui::WindowHandle window);
ui::WindowHandle ChatWindow();

}  // namespace lumbra::chat
