/*
 * Hosts an embedded browser control whose engine comes from a plug-in library loaded at run time.
 * LoadWebView2Plugin stores the library's environment-creation entry point in a process-wide
 * binding guarded by a mutex, and that binding also holds the browser folder. Each CWebview2UI
 * schedules CreateBrowser for the next idle pass. That call asks the loader for an environment;
 * its completion asks for a controller, and the controller's completion fetches the web view,
 * applies settings, registers event forwarders and opens the homepage. Every asynchronous callback
 * reaches the control through a shared slot holding its pointer, which the destructor clears so
 * that late callbacks do nothing.
 */
#include "web/webview2/control/webview2_control.h"

#include <dlfcn.h>

#include <mutex>

#include "ui/window.h"

namespace lumbra::ui {
namespace {

using namespace lumbra::webview2;

// State shared by every control in the process; each field is read and written only while mutex is
// held.
struct PluginBinding {
    std::mutex mutex;
    CreateCoreWebView2EnvironmentWithOptionsFunction entry = nullptr;
    std::string browser_folder;
};

// A function-local static is built on first use, and the language makes that initialization
// thread-safe.
PluginBinding& Binding() {
    static PluginBinding binding;
    return binding;
}

// Completion and event handlers that forward to a function.
class EnvironmentDone final
    : public ComObject<EnvironmentDone,
                       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> {
  public:
    using Function = std::function<void(HRESULT, ICoreWebView2Environment*)>;
    explicit EnvironmentDone(Function function) : function_(std::move(function)) {}
    // Always reports S_OK back to the caller, whatever the result; the real outcome goes to the
    // stored function instead.
    HRESULT Invoke(HRESULT result, ICoreWebView2Environment* environment) override {
        function_(result, environment);
        return S_OK;
    }

  private:
    Function function_;
};

class ControllerDone final
    : public ComObject<ControllerDone, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> {
  public:
    using Function = std::function<void(HRESULT, ICoreWebView2Controller*)>;
    explicit ControllerDone(Function function) : function_(std::move(function)) {}
    // As with EnvironmentDone, the creation outcome and a possibly null controller are passed on
    // unchecked, and the callee validates them.
    HRESULT Invoke(HRESULT result, ICoreWebView2Controller* controller) override {
        function_(result, controller);
        return S_OK;
    }

  private:
    Function function_;
};

class ScriptDoneHandler final
    : public ComObject<ScriptDoneHandler, ICoreWebView2ExecuteScriptCompletedHandler> {
  public:
    explicit ScriptDoneHandler(CWebview2UI::ScriptDone done) : done_(std::move(done)) {}
    // The result JSON arrives as a wide string and is passed through ToUtf8 before reaching the
    // callback.
    HRESULT Invoke(HRESULT result, LPCWSTR json) override {
        done_(result, ToUtf8(json));
        return S_OK;
    }

  private:
    CWebview2UI::ScriptDone done_;
};

// One adapter serves every event interface whose Invoke takes a sender and an args pointer, so
// each event needs only a lambda.
template <typename Interface, typename Args>
class EventForward final : public ComObject<EventForward<Interface, Args>, Interface> {
  public:
    using Function = std::function<void(ICoreWebView2*, Args*)>;
    explicit EventForward(Function function) : function_(std::move(function)) {}
    HRESULT Invoke(ICoreWebView2* sender, Args* args) override {
        function_(sender, args);
        return S_OK;
    }

  private:
    Function function_;
};

template <typename Interface, typename Args>
ComPtr<Interface> Forward(typename EventForward<Interface, Args>::Function function) {
    // Detach and Adopt hand the new object's reference to the returned ComPtr, so no extra
    // reference is taken.
    return ComPtr<Interface>::Adopt(
        MakeCom<EventForward<Interface, Args>>(std::move(function)).Detach());
}

bool IsPlainHttp(const std::string& uri) {
    constexpr std::string_view kScheme = "http:";
    if (uri.size() < kScheme.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative char
        // values.
        if (std::tolower(static_cast<unsigned char>(uri[i])) != kScheme[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

// RTLD_NOW resolves all of the library's symbols at load time, so a broken plug-in fails here
// rather than at its first call. A later successful call replaces the stored entry.
bool LoadWebView2Plugin(const std::string& path) {
    // Never unloaded: browsers of the plug-in live until the process ends.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return false;
    }
    auto entry = reinterpret_cast<CreateCoreWebView2EnvironmentWithOptionsFunction>(
        ::dlsym(library, kCreateEnvironmentEntry));
    // When the symbol is missing, the library is closed and the binding keeps its previous entry.
    if (entry == nullptr) {
        ::dlclose(library);
        return false;
    }
    PluginBinding& binding = Binding();
    std::lock_guard lock(binding.mutex);
    binding.entry = entry;
    return true;
}

// Reads through WebView2Loader, so it takes the same mutex and sees any completed load.
bool WebView2PluginLoaded() {
    return WebView2Loader() != nullptr;
}

CreateCoreWebView2EnvironmentWithOptionsFunction WebView2Loader() {
    PluginBinding& binding = Binding();
    std::lock_guard lock(binding.mutex);
    return binding.entry;
}

// Only browsers started afterwards use the new folder, because CreateBrowser reads it once when it
// starts.
void CWebview2UI::SetBrowserExecutableFolder(std::string folder) {
    PluginBinding& binding = Binding();
    std::lock_guard lock(binding.mutex);
    binding.browser_folder = std::move(folder);
}

std::string CWebview2UI::GetBrowserExecutableFolder() {
    PluginBinding& binding = Binding();
    std::lock_guard lock(binding.mutex);
    return binding.browser_folder;
}

// self_ is a shared pointer to a pointer to this. The idle callback and the COM handlers hold
// copies of it, so they can still check whether the control exists after it is gone.
CWebview2UI::CWebview2UI(Window* owner)
    : HostControl(owner, kWebView2ControlClass), self_(std::make_shared<CWebview2UI*>(this)) {
    // The layout is complete once the loop runs again: the browser starts
    // then, whether or not its page of the layout is shown.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // The heap copy of the slot stays alive until the destroy callback deletes it. The
            // null check skips creation if the control was destroyed before the loop ran.
            auto* slot = static_cast<std::shared_ptr<CWebview2UI*>*>(data);
            if (**slot != nullptr) {
                (**slot)->CreateBrowser();
            }
            // Removing the source makes the callback run once.
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<CWebview2UI*>(self_),
        [](gpointer data) { delete static_cast<std::shared_ptr<CWebview2UI*>*>(data); });
}

CWebview2UI::~CWebview2UI() {
    *self_ = nullptr;
    Detach();
}

void CWebview2UI::Detach() {
    // Close runs before the references are released. Because controller_ is then reset, a second
    // Detach skips Close.
    if (controller_) {
        controller_->Close();  // drops the browser's handlers, which point here
    }
    web_view_.Reset();
    controller_.Reset();
    environment_.Reset();
}

bool CWebview2UI::CreateBrowser() {
    // Once started_ is set, later calls return true without retrying, and failures are reported
    // only through last_error_.
    if (started_) {
        return true;
    }
    const auto loader = WebView2Loader();
    if (loader == nullptr) {
        return false;
    }
    // started_ is set only after a loader is found, so a control created before the plug-in loads
    // can still start later.
    started_ = true;
    const std::u16string folder = ToUtf16(GetBrowserExecutableFolder());
    auto done = MakeCom<EnvironmentDone>(
        [slot = self_](HRESULT result, ICoreWebView2Environment* environment) {
            if (*slot != nullptr) {
                (*slot)->OnEnvironment(result, environment);
            }
        });
    const HRESULT result =
        loader(folder.empty() ? nullptr : folder.c_str(), nullptr, nullptr, done.get());
    if (Failed(result)) {
        last_error_ = result;
        return false;
    }
    return true;
}

void CWebview2UI::OnEnvironment(HRESULT result, ICoreWebView2Environment* environment) {
    // A success result that comes with a null environment is recorded as E_FAIL.
    if (Failed(result) || environment == nullptr) {
        last_error_ = Failed(result) ? result : E_FAIL;
        return;
    }
    environment_ = ComPtr<ICoreWebView2Environment>(environment);
    auto done = MakeCom<ControllerDone>(
        [slot = self_](HRESULT outcome, ICoreWebView2Controller* controller) {
            if (*slot != nullptr) {
                (*slot)->OnController(outcome, controller);
            }
        });
    // The controller is created for this control's widget, and its completion continues the chain
    // in OnController.
    const HRESULT asked = environment_->CreateCoreWebView2Controller(widget(), done.get());
    if (Failed(asked)) {
        last_error_ = asked;
    }
}

void CWebview2UI::OnController(HRESULT result, ICoreWebView2Controller* controller) {
    if (Failed(result) || controller == nullptr) {
        last_error_ = Failed(result) ? result : E_FAIL;
        return;
    }
    controller_ = ComPtr<ICoreWebView2Controller>(controller);
    // A null web view is treated as failure even when the getter succeeds.
    if (Failed(controller_->get_CoreWebView2(web_view_.Put())) || !web_view_) {
        last_error_ = E_FAIL;
        return;
    }
    // Applies the context-menu flag stored while no browser existed.
    SetContextMenusEnabled(context_menus_);
    EventRegistrationToken token{};
    // Each handler captures this shared slot, which keeps it alive for as long as the browser
    // holds the handler.
    const auto slot = self_;
    web_view_->add_NavigationStarting(
        Forward<ICoreWebView2NavigationStartingEventHandler,
                ICoreWebView2NavigationStartingEventArgs>(
            [slot](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                CWebview2UI* self = *slot;
                if (self == nullptr) {
                    return;
                }
                CoTaskString uri;
                const bool known = Succeeded(args->get_Uri(uri.Put()));
                // The HTTPS rule is checked first, so the listener is not consulted for a blocked
                // plain-http address. If the address could not be read, the listener gets "".
                if (self->must_https_ && known && IsPlainHttp(uri.Utf8())) {
                    args->put_Cancel(1);
                } else if (self->listener_ != nullptr &&
                           !self->listener_->OnNavigationStarting(known ? uri.Utf8() : "")) {
                    args->put_Cancel(1);
                }
                // The notification is sent even when the navigation was cancelled above.
                self->Notify("NavigationStarting", args);
            })
            .get(),
        &token);
    web_view_->add_NavigationCompleted(
        Forward<ICoreWebView2NavigationCompletedEventHandler,
                ICoreWebView2NavigationCompletedEventArgs>(
            [slot](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
                // Mapping: success gives Succeeded; failure with an operation-canceled status
                // gives Cancelled; anything else gives Failed. Getter results are ignored, so
                // success keeps 0 if reading it fails.
                if (*slot != nullptr && (*slot)->listener_ != nullptr) {
                    BOOL success = 0;
                    COREWEBVIEW2_WEB_ERROR_STATUS status{};
                    args->get_IsSuccess(&success);
                    args->get_WebErrorStatus(&status);
                    CoTaskString source;
                    sender->get_Source(source.Put());
                    (*slot)->listener_->OnLoadFinished(
                        source.Utf8(), success != 0 ? web::LoadResult::Succeeded
                                       : status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED
                                           ? web::LoadResult::Cancelled
                                           : web::LoadResult::Failed);
                }
                // The slot is checked again, so the notification is skipped if the control went
                // away during the listener call.
                if (*slot != nullptr) {
                    (*slot)->Notify("NavigationCompleted", args);
                }
            })
            .get(),
        &token);
    web_view_->add_FrameNavigationCompleted(
        Forward<ICoreWebView2NavigationCompletedEventHandler,
                ICoreWebView2NavigationCompletedEventArgs>(
            [slot](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                if (*slot != nullptr) {
                    (*slot)->Notify("FrameNavigationCompleted", args);
                }
            })
            .get(),
        &token);
    web_view_->add_WebMessageReceived(
        Forward<ICoreWebView2WebMessageReceivedEventHandler,
                ICoreWebView2WebMessageReceivedEventArgs>(
            [slot](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                if (*slot != nullptr && (*slot)->listener_ != nullptr) {
                    CoTaskString json;
                    if (Succeeded(args->get_WebMessageAsJson(json.Put()))) {
                        (*slot)->listener_->OnPageMessage(json.Utf8());
                    }
                }
                if (*slot != nullptr) {
                    (*slot)->Notify("WebMessageReceived", args);
                }
            })
            .get(),
        &token);

    // This event is registered only when the web view supports the origin-lock interface.
    if (const auto lockable = web_view_.As<ICoreWebView2OriginLock>()) {
        lockable->add_ForeignNavigationRefused(
            Forward<ICoreWebView2ForeignNavigationEventHandler,
                    ICoreWebView2ForeignNavigationEventArgs>(
                [slot](ICoreWebView2*, ICoreWebView2ForeignNavigationEventArgs* args) {
                    if (*slot != nullptr) {
                        (*slot)->Notify("ForeignNavigationRefused", args);
                    }
                })
                .get(),
            &token);
    }

    // For this notification the controller is passed as the args pointer.
    Notify("OnWebView2Created", controller_.get());
    // The window may have closed while it configured the browser.
    if (*slot != nullptr && web_view_ && !homepage_.empty()) {
        GotoHomePage();
    }
}

void CWebview2UI::Notify(const char* type, IUnknown* args) {
    // Nothing is sent when the control has no owner window. Sender and args travel to the window
    // as integers.
    if (Window* window = owner()) {
        // The browser stays alive for the notification even if the window
        // lets go of it meanwhile.
        const ComPtr<ICoreWebView2> sender = web_view_;
        window->SendNotify(this, type, reinterpret_cast<std::intptr_t>(sender.get()),
                           reinterpret_cast<std::intptr_t>(args));
    }
}

void CWebview2UI::SetHomepage(std::string url) {
    homepage_ = std::move(url);
}

void CWebview2UI::GotoHomePage() {
    // A homepage set before the browser exists is opened later by OnController, because Navigate
    // returns false until web_view_ is set.
    if (!homepage_.empty()) {
        Navigate(homepage_);
    }
}

bool CWebview2UI::Navigate(const std::string& url) {
    if (!web_view_) {
        return false;
    }
    const std::u16string wide = ToUtf16(url);
    return Succeeded(web_view_->Navigate(wide.c_str()));
}

void CWebview2UI::Post(const std::string& json) {
    // Does nothing until the browser exists, and the post result is ignored.
    if (web_view_) {
        const std::u16string wide = ToUtf16(json);
        web_view_->PostWebMessageAsJson(wide.c_str());
    }
}

void CWebview2UI::ExecuteScript(const std::string& script, ScriptDone done) {
    if (!web_view_) {
        // Without a browser, the callback runs at once with E_UNEXPECTED and the text "null".
        if (done) {
            done(E_UNEXPECTED, "null");
        }
        return;
    }
    const std::u16string wide = ToUtf16(script);
    ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> handler;
    // When no callback is given, a null handler is passed, so the result is not delivered.
    if (done) {
        handler = ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>::Adopt(
            MakeCom<ScriptDoneHandler>(std::move(done)).Detach());
    }
    web_view_->ExecuteScript(wide.c_str(), handler.get());
}

bool CWebview2UI::LockToOrigin(const std::string& address) {
    // Returns false for an empty address, before the browser exists, or when the runtime lacks the
    // lock interface.
    if (!web_view_ || address.empty()) {
        return false;
    }
    const auto lockable = web_view_.As<ICoreWebView2OriginLock>();
    if (!lockable) {
        return false;  // a runtime from before origin locks
    }
    const std::u16string wide = ToUtf16(address);
    return Succeeded(lockable->put_LockedOrigin(wide.c_str()));
}

void CWebview2UI::SetContextMenusEnabled(bool enabled) {
    // The flag is stored even without a browser, so OnController can apply it once the web view
    // exists.
    context_menus_ = enabled;
    if (!web_view_) {
        return;
    }
    ComPtr<ICoreWebView2Settings> settings;
    if (Succeeded(web_view_->get_Settings(settings.Put())) && settings) {
        settings->put_AreDefaultContextMenusEnabled(enabled ? 1 : 0);
    }
}

}  // namespace lumbra::ui
