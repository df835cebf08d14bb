#pragma once
// The start-up configuration fetch: right after start-up Corvane asks its
// configuration server for the run-time configuration. The answer carries the
// object-store credentials (enciphered), and a successful answer is what lets
// the catalog load; without it the page gets no providers and no agents in
// this run. The fetch runs on its own thread so the main window can open
// meanwhile.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/app_context.h"
#include "config/model_config.h"
#include "ui/messages.h"

namespace lumbra::config {

// The product's number at the configuration server.
inline constexpr int kServerProductId = 1121;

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

// Fetches and applies the configuration: on success the credentials are
// stored, the catalog is loaded and then `loaded` is set, and the result is
// true. On failure nothing changes and the notice is given.
bool FetchServerConfig(const app::AppContext& context, CModelConfig& store,
                       const NetworkLostNotice& notice);
// The same for the process's context and store.
bool FetchServerConfig(const NetworkLostNotice& notice);

// Owns the thread of the fetch. Destroying the worker waits for a fetch that
// is still running; the fetch's own transfer limits bound that wait.
class StartupConfigWorker {
  public:
    StartupConfigWorker() = default;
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

  private:
    mutable std::mutex mutex_;
    bool running_ = false;
    std::thread thread_;
};

}  // namespace lumbra::config
