#include "config/server_config_fetch.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "app/log_file.h"
#include "app/message_dialog.h"
#include "config/gateway_config.h"
#include "config/server_addresses.h"
#include "config/server_config_answer.h"
#include "config/server_config_crypto.h"
#include "provision/base64.h"
#include "provision/http_text.h"
#include "provision/offline_release.h"

namespace lumbra::config {
namespace {

constexpr char kNetworkLostKey[] = "ErrNetworkLost";

void GiveNotice(const NetworkLostNotice& notice) {
    if (!notice.main_window_exists || !notice.main_window_exists()) {
        return;
    }
    const ui::WindowHandle owner = notice.main_window ? notice.main_window() : 0;
    if (notice.show) {
        notice.show(kNetworkLostKey, owner, app::MB_ICONERROR);
    } else {
        app::ShowMessageByKey(kNetworkLostKey, owner, app::MB_ICONERROR);
    }
}

}  // namespace

void MakeCatalogReady(const app::AppContext& context, CModelConfig& store) {
    store.LoadCatalog(context);
    store.LoadSecrets();
    // `loaded` follows the complete catalog, so whoever sees it sees
    // everything.
    store.Locked([](ModelStore& data) {
        RemoveClearApiKeysFromDocument(data);
        AlignCatalogAddressesOfDocument(data);
        data.loaded = true;
    });
}

std::string ServerConfigUrl(const app::AppContext& context) {
    const app::DeploymentSettings& deployment = context.deployment;
    const std::string query = "lc=" + std::to_string(context.language_code) +
                              "&product_id=" + std::to_string(kServerProductId) +
                              "&version=" + std::to_string(context.version_number);
    const std::string suffix =
        provision::DecodeBase64(deployment.config_sign_suffix.reveal()).value_or("");
    const char separator = deployment.config_page.find('?') == std::string::npos ? '?' : '&';
    return deployment.config_page + separator + query + "&s=" + SignQuery(query, suffix);
}

bool FetchServerConfig(const app::AppContext& context, CModelConfig& store,
                       const NetworkLostNotice& notice, const FetchControl& control) {
    // First of all, once per run: the secrets move into the keyring, even
    // when the server does not answer.
    store.OpenSecrets(context);
    // The settings dialog's standby-server option moves the request there.
    const bool standby =
        store.Locked([](const ModelStore& data) { return data.standby_server != 0; });
    const std::string answer = provision::GetStringFromUrl(
        ServerRequestAddress(ServerConfigUrl(context), context.deployment, standby), true, false,
        context.deployment,
        provision::TextFetchLimits{.total = control.time_limit, .stop = control.stop});
    if (control.stop != nullptr && control.stop->load()) {
        return false;  // the run is ending: nothing to apply, nobody to tell
    }
    auto accepted = ReadServerConfigAnswer(answer, context.deployment);
    if (!accepted) {
        // A release folder beside the program is there for a machine without
        // a route to the servers; installing from it needs no credentials,
        // so the catalog on disk lets the user go on, and a server that is
        // not meant to be reached is no news.
        if (!provision::FindOfflineRelease(context).empty()) {
            app::LogLine(
                "The configuration server did not answer; the catalog on disk is used "
                "with the release folder beside the program");
            MakeCatalogReady(context, store);
            return false;
        }
        GiveNotice(notice);
        return false;
    }
    if (accepted->credentials) {
        ServerCredentials& credentials = *accepted->credentials;
        store.Locked([&](ModelStore& data) {
            data.account_id = std::move(credentials.account_id);
            data.access_key = std::move(credentials.access_key);
            data.secret_key = std::move(credentials.secret_key);
            data.bucket = std::move(credentials.bucket);
        });
    }
    // The credentials are in place before the catalog.
    MakeCatalogReady(context, store);
    return true;
}

bool FetchServerConfig(const NetworkLostNotice& notice) {
    return FetchServerConfig(app::App(), ModelConfig(), notice);
}

struct StartupConfigWorker::State {
    std::mutex mutex;
    std::condition_variable ended;
    bool running = false;
    std::atomic<bool> stop{false};
};

StartupConfigWorker::StartupConfigWorker() : state_(std::make_shared<State>()) {}

StartupConfigWorker::~StartupConfigWorker() {
    Stop();
}

bool StartupConfigWorker::Start(const app::AppContext& context, CModelConfig& store,
                                NetworkLostNotice notice) {
    std::unique_lock lock(state_->mutex);
    if (state_->running || state_->stop) {
        return false;
    }
    if (thread_.joinable()) {
        thread_.join();  // the previous fetch has ended; only its thread is left
    }
    state_->running = true;
    thread_ = std::thread([state = state_, &context, &store, notice = std::move(notice)] {
        try {
            FetchServerConfig(context, store, notice, FetchControl{.stop = &state->stop});
        } catch (const std::exception& error) {
            app::LogLine("Configuration fetch ended by an exception: %s", error.what());
        } catch (...) {
            app::LogLine("Configuration fetch ended by an exception");
        }
        std::lock_guard done(state->mutex);
        state->running = false;
        state->ended.notify_all();
    });
    return true;
}

bool StartupConfigWorker::Start(NetworkLostNotice notice) {
    return Start(app::App(), ModelConfig(), std::move(notice));
}

StartupConfigWorker& StartupConfig() {
    static StartupConfigWorker worker;
    return worker;
}

bool RetryServerConfig() {
    if (ModelConfig().Locked([](const ModelStore& store) { return store.loaded; })) {
        return false;
    }
    app::LogLine("The catalog is asked for again");
    NetworkLostNotice quiet;
    quiet.main_window_exists = [] { return false; };
    quiet.main_window = [] { return ui::WindowHandle{0}; };
    quiet.show = [](std::string_view, ui::WindowHandle, int) {};
    return StartupConfig().Start(std::move(quiet));
}

bool StartupConfigWorker::Running() const {
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

void StartupConfigWorker::Wait() {
    {
        std::unique_lock lock(state_->mutex);
        state_->ended.wait(lock, [this] { return !state_->running; });
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool StartupConfigWorker::Stop(std::chrono::milliseconds wait) {
    std::unique_lock lock(state_->mutex);
    state_->stop = true;
    const bool ended = state_->ended.wait_for(lock, wait, [this] { return !state_->running; });
    lock.unlock();
    if (thread_.joinable()) {
        if (ended) {
            thread_.join();
        } else {
            thread_.detach();  // it holds the shared state, and ends on its own
        }
    }
    return ended;
}

}  // namespace lumbra::config
