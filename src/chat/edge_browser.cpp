/*
 * Configures and serves the chat window's browser control. At start-up it picks and probes the
 * browser runtime. Later, as the control reports events through Notify, it sets up each new
 * browser, switches the step tab on navigation results, answers the page's messages and hands
 * refused foreign addresses to the user's browser. OnBrowserCreated sets bridge_locked_, which
 * gates both the script object and every page message. Subclasses supply the bridge address and
 * react to announcements and settings requests.
 */
#include "chat/edge_browser.h"

#include <cstdio>

#include "app/app_context.h"
#include "app/dialog_record.h"
#include "app/log_file.h"
#include "app/web_page.h"
#include "chat/certificate_rule.h"
#include "chat/chat_settings.h"
#include "chat/foreign_address.h"
#include "chat/native_obj.h"
#include "chat/web_message.h"
#include "gateway/gateway_port.h"
#include "platform/file_system.h"
#include "provision/environment_check.h"
#include "ui/system_message_box.h"
#include "ui/window.h"

namespace lumbra::chat {
namespace {

using namespace lumbra::webview2;

// The completion of the start-up probe: logs a failure, keeps nothing.
class StartupProbeDone final
    : public ComObject<StartupProbeDone,
                       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> {
  public:
    // Always returns S_OK and keeps no environment; a failure code is only logged.
    HRESULT Invoke(HRESULT result, ICoreWebView2Environment*) override {
        if (Failed(result)) {
            app::LogLine("Init Edge failed: code=%d\r\n", static_cast<int>(result));
        }
        return S_OK;
    }
};

// 1 usable, 0 not, -1 the attempt threw.
int ProbeThroughPlugin(const std::string& folder) {
    // Without the loader no runtime can be probed, which counts as not usable.
    const auto loader = ui::WebView2Loader();
    if (loader == nullptr) {
        return 0;
    }
    try {
        const std::u16string wide = ToUtf16(folder);
        const auto done = MakeCom<StartupProbeDone>();
        // An empty folder is passed as null, which asks for the installed runtime. Success here
        // means only that the request was accepted; the result arrives later in StartupProbeDone.
        return Succeeded(
                   loader(folder.empty() ? nullptr : wide.c_str(), nullptr, nullptr, done.get()))
                   ? 1
                   : 0;
    } catch (...) {
        return -1;
    }
}

}  // namespace

void ShowBrowserCallFailure(const std::string& place, HRESULT result) {
    // snprintf cuts longer text to fit the 160-char buffer. For example, a result of 42 is written
    // as "0x0000002A".
    char text[160];
    std::snprintf(text, sizeof text, "%s failed: 0x%08X", place.c_str(),
                  static_cast<unsigned>(result));
    app::RecordShownMessage("", text);
    ui::ShowSystemMessageBox(text, "", ui::SystemIcon::Error);
}

bool ChooseAndProbeRuntime(const app::AppContext& context) {
    std::string folder = provision::PrivateRuntimeFolder(context);
    if (!context.FileExists(folder + kEngineLibraryName, false)) {
        folder.clear();  // the installed runtime
    }
    // A probe that threw (-1) fails in the same way as an unusable one (0).
    if (ProbeThroughPlugin(folder) != 1) {
        return false;
    }
    // The private folder is set only after its probe succeeded, so later controls never point at a
    // runtime that failed to start.
    if (!folder.empty()) {
        ui::CWebview2UI::SetBrowserExecutableFolder(folder);
    }
    return true;
}

std::intptr_t EdgeBrowser::OnCreate(ui::Message&, bool& handled) {
    // Left unhandled so that the base window still processes creation.
    handled = false;
    browser_ = FindControlAs<ui::CWebview2UI>(kBrowserControlName);
    return 0;
}

// Only the WebView2 class is built here; any other class name gives null.
std::unique_ptr<ui::Control> EdgeBrowser::CreateControl(std::string_view class_name) {
    if (class_name == ui::kWebView2ControlClass) {
        return std::make_unique<ui::CWebview2UI>(this);
    }
    return nullptr;
}

void EdgeBrowser::GoHome() {
    if (browser_ != nullptr) {
        browser_->GotoHomePage();
    }
}

void EdgeBrowser::Notify(ui::TNotify& notify) {
    if (notify.type == "OnWebView2Created") {
        OnBrowserCreated();
    } else if (notify.type == "NavigationCompleted") {
        OnNavigationCompleted(notify);
    } else if (notify.type == "WebMessageReceived") {
        OnWebMessage(notify);
    } else if (notify.type == "ForeignNavigationRefused") {
        OnForeignNavigation(notify);
    } else if (notify.type == "NavigationStarting" || notify.type == "FrameNavigationCompleted") {
        // nothing to do
    } else {
        // Only types not listed above reach the base. The two navigation types that need nothing
        // are swallowed before this point.
        app::MyBaseWindow::Notify(notify);
    }
}

std::string EdgeBrowser::BridgeAddress() const {
    return browser_ != nullptr ? browser_->GetHomepage() : std::string();
}

void EdgeBrowser::OnBrowserCreated() {
    // The step tab is made visible even when no browser exists, before any navigation result
    // arrives.
    if (ui::Control* step = FindControl(kStepTabName)) {
        step->SetVisible(true);
    }
    if (browser_ == nullptr || browser_->GetWebView2() == nullptr) {
        return;
    }
    const ComPtr<ICoreWebView2> web_view(browser_->GetWebView2());
    // The certificate rule is added only where the browser offers ICoreWebView2_14. The
    // registration token is dropped, so the handler stays for the browser's whole life.
    if (const auto with_certificates = web_view.As<ICoreWebView2_14>()) {
        // The port as the gateway's file names it now; a move of the port
        // restarts this program, which then reads the new one.
        const auto rule = MakeCom<CertificateErrorHandler>(
            config::GatewayPortOfFile(config::GatewayConfigFile(app::App().data_folder)));
        EventRegistrationToken token{};
        with_certificates->add_ServerCertificateErrorDetected(rule.get(), &token);
    }
    // Plain HTTP is allowed because the home page is the gateway's http address on 127.0.0.1.
    browser_->SetMustHttps(false);
    browser_->SetContextMenusEnabled(false);

    // The home page is the gateway's chat: its origin is the only one the
    // bridge serves. Without the lock the page gets no bridge at all.
    bridge_locked_ = browser_->LockToOrigin(BridgeAddress());
    if (!bridge_locked_) {
        app::LogLine(
            "The browser cannot be kept to the gateway's page; the page gets no bridge\r\n");
        return;
    }

    // The page's script object; the browser keeps its own reference.
    const ComPtr<IDispatch> dispatch = CreateNativeObj(handle());
    // The VARIANT borrows the pointer held by dispatch and is not cleared, so the only release
    // here is the one dispatch makes itself.
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_DISPATCH;
    value.pdispVal = dispatch.get();
    const std::u16string name = u"NativeObj";
    web_view->AddHostObjectToScript(name.c_str(), &value);
}

void EdgeBrowser::OnNavigationCompleted(ui::TNotify& notify) {
    auto* args = reinterpret_cast<ICoreWebView2NavigationCompletedEventArgs*>(notify.lparam);
    if (args == nullptr) {
        return;
    }
    BOOL success = 0;
    // A failed getter shows the failure box and leaves the tab as it is.
    if (const HRESULT result = args->get_IsSuccess(&success); Failed(result)) {
        ShowBrowserCallFailure("get_IsSuccess", result);
        return;
    }
    // A successful navigation shows page 1 (chat). A failed one that was not cancelled shows page
    // 2.
    int page = kPageChat;
    if (success == 0) {
        COREWEBVIEW2_WEB_ERROR_STATUS status{};
        if (const HRESULT result = args->get_WebErrorStatus(&status); Failed(result)) {
            ShowBrowserCallFailure("get_WebErrorStatus", result);
            return;
        }
        if (status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) {
            return;  // the page shown stays: a refused or replaced navigation
        }
        page = kPageUnavailable;
    }
    if (auto* step = FindControlAs<ui::TabLayout>(kStepTabName)) {
        step->SelectItem(page);
    }
}

void EdgeBrowser::OnWebMessage(ui::TNotify& notify) {
    auto* sender = reinterpret_cast<ICoreWebView2*>(notify.wparam);
    auto* args = reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(notify.lparam);
    // Without the origin lock, every page message is ignored.
    if (args == nullptr || !bridge_locked_) {
        return;
    }
    CoTaskString message;
    if (const HRESULT result = args->TryGetWebMessageAsString(message.Put()); Failed(result)) {
        ShowBrowserCallFailure("TryGetWebMessageAsString", result);
        return;
    }
    const std::u16string_view text = message.get() != nullptr ? message.get() : u"";
    const PageMessage parsed = ParsePageMessage(text);
    switch (parsed.command) {
        case PageCommand::Hello:
            // Hello is answered only to the browser that sent it, as a JSON message.
            if (sender != nullptr) {
                const std::u16string answer = ToUtf16(kHelloAnswer);
                sender->PostWebMessageAsJson(answer.c_str());
            }
            break;
        case PageCommand::RunScript:
            if (browser_ != nullptr) {
                browser_->ExecuteScript(kRunScript);
            }
            break;
        case PageCommand::Announce:
            OnPageAnnouncement(parsed.text);
            break;
        case PageCommand::OpenSettings:
            OnPageOpenSettings();
            break;
        case PageCommand::None:
            break;
    }
}

void EdgeBrowser::OnForeignNavigation(ui::TNotify& notify) {
    auto* args = reinterpret_cast<ICoreWebView2ForeignNavigationEventArgs*>(notify.lparam);
    if (args == nullptr) {
        return;
    }
    CoTaskString uri;
    if (Failed(args->get_Uri(uri.Put()))) {
        return;
    }
    // The current token is read at each refused navigation. Nothing opens when no address comes
    // back, which happens for other schemes or when the token would remain in the address.
    if (const auto address = AddressForSystemBrowser(uri.Utf8(), ChatConfig().token())) {
        app::OpenWebPage(handle(), *address);
    }
}

}  // namespace lumbra::chat
