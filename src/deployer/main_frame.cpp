/*
 * CMainFrame is the program's main window. It hosts a tab layout with a loading view and a product
 * page view, both web views. InitWindow binds the web engine, finds those controls and loads both
 * pages. The web view callbacks then pick the visible tab through first_load_, keep each view on
 * its own program page, and send script calls to OnScriptCommand. Custom messages from the update
 * check, the deployment, the key check and the menus become page scripts or commands. The frame
 * owns itself: CreateMainFrame hands it to its window, OnFinalMessage deletes it, and the
 * destructor clears the global registrations and posts quit.
 */
#include "deployer/main_frame.h"

#include "app/app_context.h"
#include "app/language_choice.h"
#include "app/language_file.h"
#include "app/log_file.h"
#include "app/message_dialog.h"
#include "app/program_icon.h"
#include "app/restart_flag.h"
#include "app/title_bar.h"
#include "app/web_page.h"
#include "config/provider_key_check.h"
#include "config/select_model_worker.h"
#include "deployer/main_window.h"
#include "deployer/menu_commands.h"
#include "deployer/page_test_hook.h"
#include "deployer/script_bridge.h"
#include "deployer/web_view_host.h"
#include "dialogs/profile_menu.h"
#include "gateway/gateway_identity.h"
#include "gateway/gateway_launch.h"
#include "platform/ascii_text.h"
#include "ui/message_loop.h"
#include "ui/window_icon.h"
#include "ui/window_registry.h"
#include "update/go_back.h"
#include "update/update_check.h"
#include "web/wke/control/wke_engine.h"

namespace lumbra::deployer {

// The frame counts as existing from construction on; the destructor clears this flag together with
// the stored window handle.
CMainFrame::CMainFrame() {
    SetMainFrameExists(true);
}

CMainFrame::~CMainFrame() {
    menu_.reset();
    page_hook_.reset();
    // A selection still being applied gets the bounded wait, then the program
    // ends without it.
    config::SelectModelWorker().Stop(config::SelectModelWorkerSlot::kHandOverWaitMs);
    SetMainFrameExists(false);
    SetMainWindowHandle(0);
    // The quit request goes out last, after the worker wait and the global registrations are
    // cleared.
    ui::PostQuitMessage(0);
}

void CMainFrame::OnFinalMessage(ui::WindowHandle) {
    // CreateMainFrame released ownership after a successful Create, so this is the only place the
    // frame is deleted.
    delete this;  // the frame owns itself
}

std::intptr_t CMainFrame::OnClose(ui::Message&, bool& handled) {
    // Since handled stays false, the default handling destroys the window once the animation is
    // started.
    AnimateOut(100);
    handled = false;  // the default handling destroys the window
    return 0;
}

std::intptr_t CMainFrame::OnSysCommand(ui::Message& message, bool& handled) {
    if (message.wparam == ui::SC_MAXIMIZE_BY_CAPTION) {
        handled = true;  // a double click on the title does not maximise
        return 0;
    }
    return ui::Window::OnSysCommand(message, handled);
}

std::intptr_t CMainFrame::OnCreate(ui::Message&, bool& handled) {
    handled = false;
    SetMainWindowHandle(handle());
    // The callback captures the window handle rather than this, and closes by posting WM_CLOSE, so
    // the close goes through the message queue and OnClose.
    instance_listener_ = ui::InstanceListener::Listen(kMainWindowClass, [window = handle()] {
        // The other program switched the product's language.
        app::RequestRestart();
        ui::PostMessage(window, ui::WM_CLOSE);
    });
    // checks_ is shared with the popup menus built in OpenMainMenu, so the language switch and the
    // menus work on the same check marks.
    language_ =
        std::make_unique<app::MenuLanguageSwitch>(handle(), checks_, app::kParletteWindowClass);
    return 0;
}

// F10 and the Menu key open the main menu, as the menu button does.
bool CMainFrame::ResponseDefaultKeyEvent(int key) {
    if (key == GDK_KEY_F10 || key == GDK_KEY_Menu) {
        OpenMainMenu();
        return true;
    }
    return false;
}

void CMainFrame::InitWindow() {
    // The daily check starts before the engine is bound, so it is started even when binding fails
    // and the window closes.
    update::StartDailyCheck(handle());
    CenterWindow();
    if (!BindWebEngine()) {
        app::ShowMessageByKey("InitNodeDllFailed", handle(), app::MB_ICONERROR);
        Close(0);
        return;
    }
    // These lookups may return null; every later dereference of step_, loading_view_ and
    // page_view_ checks for that first.
    step_ = FindControlAs<ui::TabLayout>(kStepTabName);
    loading_view_ = FindControlAs<ui::CWkeWebkitUI>(kLoadingViewName);
    page_view_ = FindControlAs<ui::CWkeWebkitUI>(kPageViewName);
    LoadPages();
    ConfigureNoProxy();
    // The page test hook starts last, once both views have been given their pages.
    page_hook_ = StartPageTestHook(handle());
}

void CMainFrame::LoadPages() {
    if (page_view_ != nullptr) {
        SetUpView(*page_view_, *this, kProductPage, true);
    }
    if (loading_view_ != nullptr) {
        SetUpView(*loading_view_, *this, kLoadingPage, false);
    }
    // The proxy exemption is applied here and again on every non-empty URL change and every
    // accepted navigation.
    ConfigureNoProxy();
}

std::unique_ptr<ui::Control> CMainFrame::CreateControl(std::string_view class_name) {
    // Only the web view class is built here; every other class name gets nullptr.
    if (class_name == ui::kWkeControlClass) {
        return std::make_unique<ui::CWkeWebkitUI>(this);
    }
    return nullptr;
}

void CMainFrame::OnWkeUrlChange(ui::CWkeWebkitUI*, const std::string& url) {
    if (!url.empty()) {
        ConfigureNoProxy();
    }
}

void CMainFrame::OnWkeAlertBox(ui::CWkeWebkitUI*, const std::string& message) {
    // An alert from either page appears as an error message box, titled with the language text
    // Title/Message.
    app::ShowMessage(handle(), message, app::GetText("Title", "Message"), app::MB_ICONERROR, false);
}

bool CMainFrame::OnWkeNavigation(ui::CWkeWebkitUI* view, wkeNavigationType,
                                 const std::string& url) {
    // Each view shows its own page of the program folder and nothing else:
    // the natives and commands of the bridge are for the product page alone.
    // A web address goes to the user's browser instead.
    const char* own = view == page_view_      ? kProductPage
                      : view == loading_view_ ? kLoadingPage
                                              : nullptr;
    if (url == "about:blank" || own == nullptr ||
        !IsProgramPage(url, app::App().program_folder, own)) {
        const auto starts = [&url](std::string_view scheme) {
            return url.size() > scheme.size() &&
                   platform::EqualsIgnoreAsciiCase(std::string_view(url).substr(0, scheme.size()),
                                                   scheme);
        };
        if (starts("http://") || starts("https://")) {
            app::OpenWebPage(handle(), url);
        }
        // Every refused navigation, about:blank included, returns false, whether or not the
        // address was handed to the browser.
        return false;
    }
    ConfigureNoProxy();
    return true;
}

wkeWebView CMainFrame::OnWkeCreateView(ui::CWkeWebkitUI*, wkeNavigationType, wkeString url) {
    const ui::WkeEntryPoints& wke = ui::Wke();
    // wkeGetStringW is looked up at run time and may be absent; then first_load_ is left as it is.
    if (url != nullptr && wke.wkeGetStringW != nullptr) {
        const wchar_t* address = wke.wkeGetStringW(url);
        if (address != nullptr && *address != L'\0') {
            // A non-empty address for a new view clears first_load_, so the next successful load
            // shows kPageProductAgain.
            first_load_ = false;
        }
    }
    return nullptr;  // never a new window
}

void CMainFrame::OnWkeLoadingFinish(ui::CWkeWebkitUI* view, const std::string&,
                                    wkeLoadingResult result, const std::string&) {
    if (step_ == nullptr) {
        return;
    }
    // shown_before lets the focus step below act only when the tab actually changed.
    const int shown_before = step_->GetCurSel();
    // A failure selects kPageLoadFailed, whichever view reported it.
    if (result == WKE_LOADING_FAILED) {
        step_->SelectItem(kPageLoadFailed);
    } else if (!first_load_ && result == WKE_LOADING_SUCCEEDED) {
        step_->SelectItem(kPageProductAgain);
    }
    // Reset here, so only the first load after such a request takes that path.
    first_load_ = true;
    // A finish from a view other than the loading view, while the loading tab still shows, moves
    // on to kPageProduct; the loading view's own finish leaves the loading tab in place.
    if (step_->GetCurSel() == kPageLoading && view != loading_view_) {
        step_->SelectItem(kPageProduct);
    }
    // The keyboard goes with the page that appeared: otherwise it stays on
    // the title bar's first button (or on the loading view, now hidden), and
    // the page's own choice of what to focus never reaches the user.
    const int shown = step_->GetCurSel();
    if (shown != shown_before && (shown == kPageProduct || shown == kPageProductAgain) &&
        page_view_ != nullptr) {
        page_view_->TakeFocus();
    }
}

std::string CMainFrame::OnWkeJsToNative(ui::CWkeWebkitUI*, const std::string& method,
                                        const std::string& content) {
    // Set before OnScriptCommand runs, so it holds the current method during the call and the last
    // one after it.
    script_method_ = method;
    return OnScriptCommand(method, content);
}

std::string CMainFrame::TitleLabelText() {
    return app::TitleBarText("ProductName");
}

void CMainFrame::OnWindowInit() {
    app::ShowTitleBarText(*this, TitleLabelText());
}

void CMainFrame::OnClick(ui::TNotify& notify) {
    if (notify.sender == nullptr) {
        return;
    }
    const std::string& name = notify.sender->name();
    // A click the title bar handles ends here; only other buttons reach the checks below.
    if (app::ClickTitleBarButton(*this, name, 0)) {
        return;
    }
    if (name == "btnMenu") {
        OpenMainMenu();
    } else if (name == "btnTutorial") {
        OpenTutorial(-1);
    } else if (name == "btnRetry") {
        // The pages load again from the start, as when the window opened.
        first_load_ = false;
        if (step_ != nullptr) {
            step_->SelectItem(kPageLoading);
        }
        LoadPages();
    }
}

void CMainFrame::OpenMainMenu() {
    ui::Control* button = FindControl("btnMenu");
    if (button == nullptr) {
        return;
    }
    const ui::Rect rect = button->GetPos();
    // The switch drops its pointer before menu_ is replaced, so it never refers to the menu the
    // assignment below discards.
    if (language_) {
        language_->SetOpenMenu(nullptr);
    }
    menu_ = ui::MenuWindow::PopupBelow(*this, "main_menu.xml", rect, checks_);
    if (menu_) {
        // The go-back item and the profile items are filled in each time the menu opens.
        update::PrepareGoBackItem(*menu_);
        dialogs::PrepareProfileItems(*menu_, app::App().data_folder);
    }
    if (menu_ && language_) {
        language_->SetOpenMenu(menu_.get());
        // The check marks are synced only after the switch has been given the new menu.
        app::SyncLanguageChecks(app::App(), *language_);
    }
}

std::intptr_t CMainFrame::HandleCustomMessage(ui::Message& message, bool& handled) {
    // Each known message sets handled and returns 0; any other message leaves handled false for
    // the default handling.
    if (message.id == update::kNewVersionMessage) {
        handled = true;
        // wparam is reduced to one flag: whether it equals kInstallAtOnce.
        update::OfferNewVersion(handle(), update::Updater(),
                                message.wparam == update::kInstallAtOnce);
        return 0;
    }
    if (message.id == config::kDeployStateMessage) {
        handled = true;
        if (page_view_ != nullptr) {
            // A payload that is no std::string, or an empty text, sends no reason script; the
            // state script still runs.
            const auto* reason = std::any_cast<std::string>(&message.payload);
            if (reason != nullptr && !reason->empty()) {
                // The port's holder is asked again here rather than read
                // from the text, which is the user's language.
                const bool port_held = config::CheckGatewayPort(config::GatewayProbeUrl()).owner ==
                                       config::PortOwner::OtherUser;
                page_view_->ExecuteJS(DeployReasonScript(*reason, port_held));
            }
            // wparam carries the deployment state to the page as an int.
            page_view_->ExecuteJS(DeployStateScript(static_cast<int>(message.wparam)));
        }
        return 0;
    }
    if (message.id == config::kKeyCheckMessage) {
        handled = true;
        // A payload that is not a KeyCheckReport is ignored, though the message still counts as
        // handled.
        const auto* report = std::any_cast<config::KeyCheckReport>(&message.payload);
        if (page_view_ != nullptr && report != nullptr) {
            page_view_->ExecuteJS(KeyCheckScript(*report));
        }
        return 0;
    }
    if (message.id == ui::WM_MENUCLICK) {
        handled = true;
        if (const auto* command = std::any_cast<ui::MenuCommand>(&message.payload)) {
            OnMenuCommand(*command);
        }
        return 0;
    }
    handled = false;
    return 0;
}

void CMainFrame::OnMenuCommand(const ui::MenuCommand& command) {
    // Language items are recognised by their user_data, compared case-insensitively, and the
    // item's name goes to SwitchLanguage.
    if (platform::EqualsIgnoreAsciiCase(command.user_data, "menuLang")) {
        if (language_) {
            app::SwitchLanguage(app::App(), command.name, *language_);
        }
        return;
    }
    // Profile items come next; every other command goes to RunMenuCommand.
    if (const auto profile = dialogs::ProfileOfItem(command, app::App().data_folder)) {
        SwitchCorvaneProfile(handle(), *profile);
        return;
    }
    RunMenuCommand(handle(), command);
}

bool CreateMainFrame(bool autorun) {
    // The frame stays in the unique_ptr until Create succeeds, so a failed creation frees it on
    // return.
    auto owned = std::make_unique<CMainFrame>();
    const app::AppContext& context = app::App();
    if (!owned->Create(0, context.product_name,
                       ui::WS_VISIBLE | ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_MINIMIZEBOX |
                           ui::WS_MAXIMIZEBOX,
                       0, 0, kMainWindowWidth, kMainWindowHeight)) {
        return false;
    }
    CMainFrame* frame = owned.release();  // from now on it deletes itself with its window
    ui::SetWindowIcon(*frame, app::ProgramIconFiles(context.program_folder, "Corvane"));
    frame->CenterWindow();
    if (autorun) {
        // The window was created with WS_VISIBLE, so an autorun start hides it straight away.
        frame->ShowWindow(ui::ShowCommand::Hide);
    }
    return true;
}

}  // namespace lumbra::deployer
