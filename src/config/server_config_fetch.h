#pragma once
// The start-up configuration fetch: right after start-up Corvane asks its
// configuration server for the run-time configuration. The answer carries the
// object-store credentials (enciphered), and a successful answer is what lets
// the catalog load; without it the page gets no providers and no agents in
// this run (unless a release folder beside the program stands in for the
// servers). The fetch runs on its own thread so the main window can open
// meanwhile.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/app_context.h"
#include "config/model_config.h"
#include "ui/messages.h"

namespace lumbra::config {

// The product's number at the configuration server.
inline constexpr int kServerProductId = 1121;

// The longest the whole fetch may take, every attempt of the text GET and
// its connect time-outs included. A silent or trickling server must not hold
// the worker (and with it the end of the program) for minutes.
inline constexpr std::chrono::milliseconds kServerConfigTimeLimit{30000};

// How long the end of the run waits for a fetch it has asked to stop.
inline constexpr std::chrono::milliseconds kServerConfigExitWait{3000};

struct FetchControl {
    std::chrono::milliseconds time_limit = kServerConfigTimeLimit;
    // Once it reads true the fetch gives up within about a second; a fetch
    // that gave up changes nothing and shows nothing.
    const std::atomic<bool>* stop = nullptr;
};

// How a failed fetch reaches the user: the message "ErrNetworkLost" (error
// icon, owned by the main window), shown only while a main window exists.
// The main window plugs itself in here; until it does, nothing is shown.
struct NetworkLostNotice {
    std::function<bool()> main_window_exists;
    std::function<ui::WindowHandle()> main_window;
    // Shows a language-keyed message; empty means the program's message box.
    std::function<void(std::string_view key, ui::WindowHandle owner, int style)> show;
};

// The config page's address with the query "lc=..&product_id=..&version=..&s=..",
// where s signs the rest of the query with the deployment's signing suffix.
std::string ServerConfigUrl(const app::AppContext& context);

// The catalog on disk, with the secrets, becomes what the page shows and
// what a deployment writes. Worker thread only (the keyring may ask).
void MakeCatalogReady(const app::AppContext& context, CModelConfig& store);

// Fetches and applies the configuration: on success the credentials are
// stored, the catalog is loaded and then `loaded` is set, and the result is
// true. On failure nothing changes and the notice is given, unless a release
// folder lies beside the program (offline_release.h): then the catalog on
// disk is loaded without credentials, nothing is shown, and the result is
// still false.
bool FetchServerConfig(const app::AppContext& context, CModelConfig& store,
                       const NetworkLostNotice& notice, const FetchControl& control = {});
// The same for the process's context and store.
bool FetchServerConfig(const NetworkLostNotice& notice);

// Owns the thread of the fetch. Destroying the worker stops a fetch that is
// still running, waiting kServerConfigExitWait at most.
class StartupConfigWorker {
  public:
    StartupConfigWorker();
    StartupConfigWorker(const StartupConfigWorker&) = delete;
    StartupConfigWorker& operator=(const StartupConfigWorker&) = delete;
    ~StartupConfigWorker();

    // Starts FetchServerConfig on the worker's thread unless a fetch still
    // runs; true when it was started. The context and the store must outlive
    // the fetch.
    bool Start(const app::AppContext& context, CModelConfig& store, NetworkLostNotice notice);
    // The same for the process's context and store.
    bool Start(NetworkLostNotice notice);

    bool Running() const;
    // Waits until a running fetch has ended.
    void Wait();
    // Tells a running fetch to give up and waits at most `wait` for it. True
    // when no fetch runs any more; a fetch still running after the wait is
    // left to end on its own (a thread is never killed), and the worker can
    // not be started again.
    bool Stop(std::chrono::milliseconds wait = kServerConfigExitWait);

  private:
    // Shared with the thread, which may outlive the worker after a Stop.
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// The fetch worker of this process; the run's end stops it.
StartupConfigWorker& StartupConfig();

// The page's "try again" after the catalog did not arrive: asks the
// configuration server once more on the process's worker, unless the catalog
// is loaded already or a fetch still runs (the page then simply waits for
// it). The page reports a failure itself, so this fetch shows no message.
// True when a fetch was started.
bool RetryServerConfig();

}  // namespace lumbra::config
