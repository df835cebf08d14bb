#include "chat/gateway_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <utility>

#include "app/language_file.h"
#include "app/log_file.h"
#include "app/message_dialog.h"
#include "app/restart_flag.h"
#include "chat/gateway_start.h"
#include "gateway/gateway_failure_reason.h"
#include "gateway/gateway_identity.h"
#include "gateway/gateway_launch.h"
#include "gateway/gateway_pause.h"
#include "gateway/gateway_port.h"
#include "gateway/gateway_port_move.h"
#include "gateway/gateway_record.h"
#include "platform/file_system.h"
#include "platform/unique_fd.h"
#include "profiles/profile_secrets.h"
#include "provision/curl_handles.h"
#include "provision/environment_check.h"
#include "ui/ui_thread.h"
#include "ui/window_registry.h"

namespace lumbra::chat {

struct GatewayWatcher::State {
    explicit State(WatcherActions actions) : actions(std::move(actions)) {}

    const WatcherActions actions;
    // Wakes a wait on the held gateway for a stop or a "try again".
    const platform::UniqueFd wake_fd{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool finished = false;
    std::atomic<bool> stopping{false};
    std::atomic<bool> gateway_up{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> retry{false};

    // Sleeps for `time`, or until the user asks to try again; false when
    // the stop flag ended the sleep.
    bool Sleep(std::chrono::milliseconds time) {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, time, [this] { return stop || retry; });
        return !stop;
    }
    enum class HeldWait { Ended, Stopped, Elapsed };
    // Waits up to `time` for the held process (its pidfd) to end.
    HeldWait WaitForEnd(int process, std::chrono::milliseconds time) {
        pollfd fds[2] = {{process, POLLIN, 0}, {wake_fd.get(), POLLIN, 0}};
        const int count = wake_fd ? 2 : 1;
        const auto deadline = std::chrono::steady_clock::now() + time;
        for (;;) {
            if (stopping) {
                return HeldWait::Stopped;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || retry) {
                return HeldWait::Elapsed;
            }
            // Without the wake descriptor a stop is seen within a slice.
            const auto slice = wake_fd ? left : std::min(left, std::chrono::milliseconds(100));
            const int ready = ::poll(fds, count, static_cast<int>(slice.count()));
            if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                return HeldWait::Ended;
            }
            if (ready > 0 && fds[1].revents != 0) {
                std::uint64_t drained = 0;
                [[maybe_unused]] const auto got = ::read(wake_fd.get(), &drained, sizeof drained);
            }
        }
    }
    void Wake() {
        if (wake_fd) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto put = ::write(wake_fd.get(), &one, sizeof one);
        }
    }
    void TryAgain() {
        {
            std::lock_guard lock(mutex);
            retry = true;
            wake.notify_all();
        }
        Wake();
    }
    void Finish() {
        std::lock_guard lock(mutex);
        finished = true;
        wake.notify_all();
    }
};

namespace {

std::atomic<ui::WindowHandle> g_chat_window{0};

// The stop flag also ends a request in progress.
int AbortOnStop(void* state, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<GatewayWatcher::State*>(state)->stopping ? 1 : 0;
}

provision::CurlEasy PrepareCheck(GatewayWatcher::State& state) {
    provision::CurlEasy handle(curl_easy_init());
    if (!handle) {
        return handle;
    }
    CURL* curl = handle.get();
    bool ok = curl_easy_setopt(curl, CURLOPT_URL, state.actions.url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_NOBODY, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_TIMEOUT, kCheckTimeoutSeconds) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // A proxy for the user's web traffic cannot reach this machine's
    // loopback services, and would answer for them.
    ok = ok && curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1") == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &AbortOnStop) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state) == CURLE_OK;
    if (!ok) {
        handle.reset();
    }
    return handle;
}

bool Answers(CURL* handle) {
    if (curl_easy_perform(handle) != CURLE_OK) {
        return false;
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status == 200;
}

// Tells the user once that the watcher stopped starting the gateway.
void ReportGaveUp(const std::shared_ptr<GatewayWatcher::State>& shared) {
    const WatcherActions& actions = shared->actions;
    app::LogLine("The gateway did not come up after repeated starts; no more starts until asked");
    if (!actions.gave_up) {
        return;
    }
    GatewayFailure failure;
    failure.reason = actions.failure_reason ? actions.failure_reason() : std::string();
    failure.try_again = [weak = std::weak_ptr<GatewayWatcher::State>(shared)] {
        if (const auto state = weak.lock()) {
            state->TryAgain();
        }
    };
    actions.gave_up(std::move(failure));
}

void Watch(const std::shared_ptr<GatewayWatcher::State>& shared) {
    GatewayWatcher::State& state = *shared;
    const WatcherActions& actions = state.actions;
    if (actions.prepare) {
        actions.prepare();
    }
    if (actions.plugin_folder.empty() || !platform::PathExists(actions.plugin_folder)) {
        if (actions.runtime_missing) {
            actions.runtime_missing();
        }
        return;
    }
    const provision::CurlGlobal global;
    const provision::CurlEasy check = PrepareCheck(state);
    if (!global.ok() || !check) {
        return;
    }
    bool port_taken_told = false;
    // The first answer is marked as such only when no check before it
    // failed: a page the window loaded by itself is then the gateway's.
    bool answered_before = false;
    bool seen_down = false;
    RestartBackoff backoff(actions.restart);
    // No start before this: the pause of the back-off, and for a gateway
    // that was started but has not said it listens, the time it is left.
    RestartBackoff::Clock::time_point no_start_before{};
    std::optional<platform::PinnedProcess> held;
    const std::function<bool()> stopping = [&state] { return state.stopping.load(); };
    while (!state.stopping) {
        if (state.retry.exchange(false)) {
            backoff.Reset();
            no_start_before = {};
        }
        const bool paused = actions.paused && actions.paused();
        if (state.paused.exchange(paused) != paused) {
            app::LogLine(paused ? "The assistant is paused; the gateway is not started"
                                : "The assistant was resumed; the gateway is started as needed");
            // A resumed gateway is started at once, whatever the back-off
            // counted before the pause.
            backoff.Reset();
            no_start_before = {};
            if (actions.pause_changed) {
                actions.pause_changed(paused);
            }
        }
        // While the gateway that said it listens there is held, the port is
        // ours: no other user's program can listen where it does, and the
        // socket tables cost milliseconds of kernel time to read.
        config::GatewayPortCheck port;
        port.owner = config::PortOwner::CurrentUser;
        if (!held) {
            port = config::CheckGatewayPort(actions.url);
        }
        if (port.owner == config::PortOwner::OtherUser) {
            seen_down = true;
            state.gateway_up = false;
            held.reset();
            if (!std::exchange(port_taken_told, true) && actions.port_taken) {
                actions.port_taken(config::PortTakenText(port));
            }
        } else if (port.owner == config::PortOwner::CurrentUser && Answers(check.get())) {
            port_taken_told = false;
            backoff.Answered();
            no_start_before = {};
            if (!state.gateway_up.exchange(true) && actions.gateway_ready) {
                actions.gateway_ready(!std::exchange(answered_before, true) && !seen_down);
            }
            if (!held && actions.hold_gateway) {
                held = actions.hold_gateway();
            }
            if (held) {
                const auto waited = state.WaitForEnd(held->descriptor(), actions.held_interval);
                if (waited == GatewayWatcher::State::HeldWait::Stopped) {
                    break;
                }
                if (waited == GatewayWatcher::State::HeldWait::Ended) {
                    app::LogLine("The gateway ended; it is started again");
                    held.reset();
                    state.gateway_up = false;
                }
                continue;  // asked again at once
            }
        } else if (!state.stopping) {
            port_taken_told = false;
            seen_down = true;
            state.gateway_up = false;
            held.reset();
            const auto now = RestartBackoff::Clock::now();
            if (!paused && !backoff.GivenUp() && now >= no_start_before) {
                const config::GatewayStart started = actions.start_gateway
                                                         ? actions.start_gateway(stopping)
                                                         : config::GatewayStart::Failed;
                const auto pause = backoff.Started(now);
                if (backoff.GivenUp()) {
                    ReportGaveUp(shared);
                } else {
                    no_start_before =
                        RestartBackoff::Clock::now() + pause +
                        (started == config::GatewayStart::Running ? actions.pause_after_start
                                                                  : std::chrono::milliseconds(0));
                    if (started == config::GatewayStart::Ready) {
                        continue;  // it listens: asked at once
                    }
                }
            }
        }
        if (!state.Sleep(actions.interval)) {
            break;
        }
    }
}

}  // namespace

WatcherActions ChatWatcherActions(const app::AppContext& context, ChatSettings& settings,
                                  std::vector<std::string> base_environment) {
    WatcherActions actions;
    actions.url = config::GatewayUrlOf(context);
    actions.plugin_folder = provision::PluginFolder(context);
    actions.prepare = [&context, &settings] {
        settings.LoadSecrets(profiles::OpenActiveSecrets(context));
    };
    actions.start_gateway = [&context, &settings, base = std::move(base_environment)](
                                const std::function<bool()>& stopping) {
        return StartGatewayForChat(context, settings, base, stopping);
    };
    actions.paused = [&context] { return gateway::IsPaused(context.data_folder); };
    actions.pause_changed = [](bool paused) {
        if (const ui::WindowHandle window = ChatWindow()) {
            ui::PostMessage(window, kGatewayPausedMessage, paused ? kPaused : 0);
        }
    };
    actions.hold_gateway = [&context, url = actions.url] {
        return config::PinRecordedGatewayAt(context.data_folder, url);
    };
    actions.gateway_ready = [](bool first) {
        if (const ui::WindowHandle window = ChatWindow()) {
            ui::SendMessage(window, kGatewayReadyMessage, first ? kFirstAnswer : 0);
        }
    };
    // The message belongs to no window and is shown on the UI thread; the
    // watcher ends without waiting for the user, so the end of the run never
    // waits for a message nobody may see.
    actions.runtime_missing = [] {
        ui::Dispatch([] { app::ShowMessageByKey("VXEnvFailed", 0, app::MB_ICONERROR); });
    };
    actions.failure_reason = [plugin = actions.plugin_folder, url = actions.url] {
        return config::GatewayFailureReason(plugin, url, std::filesystem::file_time_type::min());
    };
    actions.gave_up = [](GatewayFailure failure) {
        if (const ui::WindowHandle window = ChatWindow()) {
            ui::Message message;
            message.id = kGatewayGaveUpMessage;
            message.payload = std::move(failure);
            ui::PostMessage(window, std::move(message));
        }
    };
    // The user may move the gateway to a free port; the chat window then
    // starts again, so that everything reads the new one.
    actions.port_taken = [url = actions.url, file = config::GatewayConfigFile(context.data_folder)](
                             const std::string&) {
        ui::Dispatch([url, file] {
            const ui::WindowHandle window = ChatWindow();
            const auto offer = config::OfferGatewayPortMove(
                url, window,
                [&file](std::uint16_t port) { return config::WriteGatewayPort(file, port); });
            if (offer == config::PortOffer::Moved && window != 0) {
                app::RequestRestart();
                ui::PostMessage(window, ui::WM_CLOSE);
            }
        });
    };
    return actions;
}

GatewayWatcher::GatewayWatcher(WatcherActions actions)
    : state_(std::make_shared<State>(std::move(actions))) {}

GatewayWatcher::~GatewayWatcher() {
    Stop();
}

void GatewayWatcher::Start() {
    if (thread_.joinable()) {
        return;
    }
    thread_ = std::thread([state = state_] {
        try {
            Watch(state);
        } catch (...) {
            // A thread must not end in an exception; the watcher just ends.
        }
        state->Finish();
    });
}

bool GatewayWatcher::Stop(std::chrono::milliseconds bound) {
    if (!thread_.joinable()) {
        return true;
    }
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    state.stop = true;
    state.stopping = true;
    state.wake.notify_all();
    state.Wake();
    const bool ended = state.wake.wait_for(lock, bound, [&state] { return state.finished; });
    lock.unlock();
    if (ended) {
        thread_.join();
    } else {
        // It holds its own share of the state and ends with the process.
        thread_.detach();
    }
    return ended;
}

bool GatewayWatcher::running() const {
    if (!thread_.joinable()) {
        return false;
    }
    std::lock_guard lock(state_->mutex);
    return !state_->finished;
}

bool GatewayWatcher::gateway_up() const {
    return state_->gateway_up;
}

bool GatewayWatcher::gateway_paused() const {
    return state_->paused;
}

void GatewayWatcher::TryAgain() {
    state_->TryAgain();
}

void PublishChatWindow(ui::WindowHandle window) {
    g_chat_window = window;
}

ui::WindowHandle ChatWindow() {
    return g_chat_window;
}

}  // namespace lumbra::chat
