// The environment: one web context for all browsers it makes, and the
// asynchronous creation of environments and browsers.

#include <glib/gstdio.h>

#include <functional>
#include <memory>
#include <string>

#include "web/host/preferred_languages.h"
#include "web/webview2/engine/engine.h"

namespace lumbra::webview2::engine {
namespace {

// Runs `task` once on a later turn of the default main loop.
void Later(std::function<void()> task) {
    auto* owned = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A weak reference to a widget: empty once the widget is finalized.
class WeakWidget {
  public:
    explicit WeakWidget(gpointer widget) { g_weak_ref_init(&ref_, widget); }
    WeakWidget(const WeakWidget&) = delete;
    WeakWidget& operator=(const WeakWidget&) = delete;
    ~WeakWidget() { g_weak_ref_clear(&ref_); }
    // A strong reference, or null.
    GtkWidget* Get() { return static_cast<GtkWidget*>(g_weak_ref_get(&ref_)); }

  private:
    GWeakRef ref_;
};

// The browsers have no downloads. Responses meant to be saved are refused
// where they arrive (WebView::DecideResponse); a download asked for in
// another way (a link with the download attribute) ends before it has a
// file.
gboolean RefuseDestination(WebKitDownload* download, gchar*, gpointer) {
    webkit_download_cancel(download);
    return TRUE;  // no destination: nothing is written
}

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(RefuseDestination), nullptr);
    webkit_download_cancel(download);
}

std::string Join(const std::string& folder, const char* name) {
    gchar* path = g_build_filename(folder.c_str(), name, nullptr);
    std::string out = path;
    g_free(path);
    return out;
}

}  // namespace

Environment::Environment(std::string user_data_folder)
    : user_data_folder_(std::move(user_data_folder)) {}

Environment::~Environment() {
    if (context_ != nullptr) {
        g_object_unref(context_);
    }
}

// Without a user-data folder the browsers keep nothing on disk; with one,
// their storage and cache live below it.
WebKitWebContext* Environment::Context() {
    if (context_ != nullptr) {
        return context_;
    }
    WebKitWebsiteDataManager* data = nullptr;
    if (user_data_folder_.empty()) {
        data = webkit_website_data_manager_new_ephemeral();
    } else {
        const std::string storage = Join(user_data_folder_, "EBWebView");
        const std::string cache = Join(user_data_folder_, "EBWebView/Cache");
        data = webkit_website_data_manager_new("base-data-directory", storage.c_str(),
                                               "base-cache-directory", cache.c_str(), nullptr);
    }
    // Certificate errors fail the load and are reported to the browser's
    // handlers, which decide per host.
    webkit_website_data_manager_set_tls_errors_policy(data, WEBKIT_TLS_ERRORS_POLICY_FAIL);
    // The chat's only origin is the gateway on loopback: its page may load
    // nothing from elsewhere, and other addresses go to the system browser.
    // Loopback never goes through a proxy, so none is asked, whatever
    // proxy the session's environment names; a proxy would otherwise see
    // the chat's addresses and cookies.
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY,
                                                           nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The chat is asked for in the product's language.
    lumbra::web::ApplyPreferredLanguages(context_);
    g_signal_connect(context_, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
    return context_;
}

HRESULT Environment::CreateCoreWebView2Controller(
    void* parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    if (handler == nullptr) {
        return E_POINTER;
    }
    if (parent == nullptr || !GTK_IS_CONTAINER(parent)) {
        return E_INVALIDARG;
    }
    // The parent may go away before the browser is made: it is then not
    // made at all.
    auto weak = std::make_shared<WeakWidget>(parent);
    Later([self = ComPtr<Environment>(this), weak,
           done = ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(handler)] {
        GtkWidget* container = weak->Get();
        if (container == nullptr || gtk_widget_in_destruction(container)) {
            if (container != nullptr) {
                g_object_unref(container);
            }
            done->Invoke(E_ABORT, nullptr);
            return;
        }
        WebKitWebContext* context = self->Context();
        auto web_view = ComPtr<WebView>::Adopt(new WebView(context, container));
        g_object_unref(container);
        auto controller = MakeCom<Controller>(web_view);
        done->Invoke(S_OK, controller.get());
    });
    return S_OK;
}

HRESULT Environment::get_BrowserVersionString(LPWSTR* version) {
    if (version == nullptr) {
        return E_POINTER;
    }
    const std::string text = std::to_string(webkit_get_major_version()) + "." +
                             std::to_string(webkit_get_minor_version()) + "." +
                             std::to_string(webkit_get_micro_version());
    *version = CoTaskText(text);
    return *version != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateEnvironment(const std::string& user_data_folder,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (handler == nullptr) {
        return E_POINTER;
    }
    // A user-data folder that cannot be made fails the environment, as a
    // browser without a place for its data could not start.
    HRESULT outcome = S_OK;
    if (!user_data_folder.empty() && g_mkdir_with_parents(user_data_folder.c_str(), 0700) != 0) {
        outcome = MakeFailure(0x80070005u);  // access denied
    }
    auto environment =
        outcome == S_OK ? MakeCom<Environment>(user_data_folder) : ComPtr<Environment>();
    Later([outcome, environment,
           done = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(handler)] {
        done->Invoke(outcome, environment.get());
    });
    return S_OK;
}

}  // namespace lumbra::webview2::engine
