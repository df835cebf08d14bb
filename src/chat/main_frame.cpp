#include "chat/main_frame.h"

#include <utility>

#include "app/app_context.h"
#include "app/language_file.h"
#include "app/log_file.h"
#include "app/program_icon.h"
#include "app/restart_flag.h"
#include "app/title_bar.h"
#include "chat/assistant_stop.h"
#include "chat/chat_menu.h"
#include "chat/chat_settings.h"
#include "chat/chat_test_hook.h"
#include "chat/gateway_watcher.h"
#include "dialogs/profile_menu.h"
#include "dialogs/start_at_login_dlg.h"
#include "gateway/gateway_identity.h"
#include "gateway/gateway_pause.h"
#include "gateway/gateway_session.h"
#include "ui/message_loop.h"
#include "ui/window_icon.h"
#include "ui/window_registry.h"

namespace lumbra::chat {
namespace {

// While the loading page shows or a load is under way, the window looks this
// often whether the chat still has to be loaded.
constexpr unsigned kLoadCheckTimer = 1;
constexpr unsigned kLoadCheckMs = 2000;

}  // namespace

CMainFrame::~CMainFrame() {
    companion_.reset();
    menu_.reset();
    test_hook_.reset();
    PublishChatWindow(0);
    ui::PostQuitMessage(0);
}

void CMainFrame::OnFinalMessage(ui::WindowHandle) {
    delete this;  // the frame owns itself
}

std::intptr_t CMainFrame::OnClose(ui::Message& message, bool& handled) {
    // Only the user's own close may keep the program in the background;
    // another program or a signal asking it to end is obeyed.
    if (message.lparam == ui::kClosedByUser && companion_ && companion_->OnCloseRequested()) {
        handled = true;  // hidden, still supervising the gateway
        return 0;
    }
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

std::intptr_t CMainFrame::OnCreate(ui::Message& message, bool& handled) {
    EdgeBrowser::OnCreate(message, handled);
    // Not the browser's own home page yet: the browser would open that as
    // soon as it is made, before the gateway's listener was looked at.
    home_ = HomePage();
    instance_listener_ = ui::InstanceListener::Listen(kChatWindowClass, [window = handle()] {
        // The other program switched the product's language.
        app::RequestRestart();
        ui::PostMessage(window, ui::WM_CLOSE);
    });
    language_ =
        std::make_unique<app::MenuLanguageSwitch>(handle(), checks_, app::kCorvaneWindowClass);
    test_hook_ = StartChatTestHook(handle());
    PublishChatWindow(handle());
    companion_ = std::make_unique<BackgroundCompanion>(
        handle(), home_, [] { return ChatConfig().token(); }, CompanionActions());
    // A pause the watcher found before this window existed is not told again.
    paused_ = gateway::IsPaused(app::App().data_folder);
    if (paused_) {
        companion_->GatewayPaused(true);
    }
    SetTimer(kLoadCheckTimer, kLoadCheckMs);
    handled = false;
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

std::string CMainFrame::TitleLabelText() {
    return app::TitleBarText("ProductName2");
}

void CMainFrame::OnWindowInit() {
    app::ShowTitleBarText(*this, TitleLabelText());
}

void CMainFrame::Notify(ui::TNotify& notify) {
    const std::string& type = notify.type;
    if (type == "windowinit" || type == "click") {
        ui::Window::Notify(notify);
    } else if (type == "OnWebView2Created") {
        EdgeBrowser::Notify(notify);
        OpenHome();
    } else if (type == "NavigationCompleted") {
        load_sent_.reset();
        load_stall_limit_ = kLoadStallLimit;
        EdgeBrowser::Notify(notify);
    } else if (type == "itemselect" || type == "itemclick" || type == "selectchanged" ||
               type == "tabselect" || type == "killfocus" || type == "textchanged") {
        // consumed
    } else {
        EdgeBrowser::Notify(notify);
    }
}

void CMainFrame::OnClick(ui::TNotify& notify) {
    if (notify.sender == nullptr) {
        return;
    }
    const std::string& name = notify.sender->name();
    if (app::ClickTitleBarButton(*this, name, ui::kClosedByUser)) {
        return;
    }
    if (name == "btnMenu") {
        OpenMainMenu();
    } else if (name == "btnRefresh") {
        OpenHome();
    } else if (name == "btnTryAgain") {
        if (try_again_) {
            try_again_();
        }
        // As the refresh button: the chat when the gateway listens by now,
        // else the page that says it is being started.
        OpenHome();
    }
}

void CMainFrame::OpenHome() {
    if (browser_ == nullptr || browser_->GetWebView2() == nullptr) {
        return;
    }
    // The token may still be on its way from the keyring; the watcher reads
    // it before its first check, so the gateway-ready message that follows
    // opens the page with it.
    if (!ChatConfig().secrets_read()) {
        return;
    }
    if (!config::IsOwnGatewayPort(home_)) {
        if (auto* step = FindControlAs<ui::TabLayout>(kStepTabName)) {
            step->SelectItem(kPageUnavailable);
        }
        return;
    }
    // The token stays out of the address: the page opens with a one-time
    // code the gateway trades for a session cookie.
    const auto address = config::OneTimeChatAddress(home_, ChatConfig().token());
    SetTimer(kLoadCheckTimer, kLoadCheckMs);
    if (!address) {
        // The load-check timer asks again.
        code_missing_ = true;
        if (!std::exchange(code_logged_, true)) {
            app::LogLine("The gateway handed out no code for the chat yet; it is asked again");
        }
        return;
    }
    code_missing_ = false;
    browser_->SetHomepage(*address);
    GoHome();
    load_sent_ = std::chrono::steady_clock::now();
}

// Whatever kept the first load from starting or ending (a message that
// came before the window, a load lost by the browser), the window does not
// stay on its loading page while the chat could be shown: it sends the
// browser home again. At rest, with the chat or another page shown, the
// timer is off.
std::intptr_t CMainFrame::OnTimer(ui::Message& message, bool& handled) {
    if (message.wparam != kLoadCheckTimer) {
        return EdgeBrowser::OnTimer(message, handled);
    }
    handled = true;
    if (load_sent_) {
        if (std::chrono::steady_clock::now() - *load_sent_ < load_stall_limit_) {
            return 0;
        }
        load_stall_limit_ *= 2;  // a machine on which every load is that slow still finishes one
    } else if (current_page() != kPageLoading && !code_missing_) {
        KillTimer(kLoadCheckTimer);
        return 0;
    }
    if (!std::exchange(reload_logged_, true)) {
        app::LogLine(load_sent_ ? "The chat's load did not end; it is started again"
                                : "The chat was not loaded yet; it is loaded now");
    }
    OpenHome();
    return 0;
}

void CMainFrame::ShowGaveUp(const std::string& reason) {
    if (ui::Control* text = FindControl("txtGatewayReason")) {
        text->SetText(reason);
    }
    if (auto* step = FindControlAs<ui::TabLayout>(kStepTabName)) {
        step->SelectItem(kPageGaveUp);
    }
}

void CMainFrame::OpenMainMenu() {
    ui::Control* button = FindControl("btnMenu");
    if (button == nullptr) {
        return;
    }
    const ui::Rect rect = button->GetPos();
    if (language_) {
        language_->SetOpenMenu(nullptr);
    }
    menu_ = ui::MenuWindow::PopupBelow(*this, "main_menu.xml", rect, checks_);
    if (menu_) {
        ShowPauseItems(*menu_, paused_);
        dialogs::PrepareProfileItems(*menu_, app::App().data_folder);
    }
    if (menu_ && language_) {
        language_->SetOpenMenu(menu_.get());
        app::SyncLanguageChecks(app::App(), *language_);
    }
}

std::intptr_t CMainFrame::HandleCustomMessage(ui::Message& message, bool& handled) {
    if (message.id == kGatewayReadyMessage) {
        handled = true;
        // The watcher's first answer after the window loaded the chat by
        // itself (or while it does) changes nothing: a reload would cut off
        // what the user began there.
        ++gateway_answers_;
        const bool first = message.wparam == kFirstAnswer;
        if (first && (load_sent_ || current_page() == kPageChat)) {
            return 0;
        }
        if (companion_) {
            companion_->GatewayAnswers();
        }
        if (browser_ != nullptr) {
            ++gateway_returns_;
            OpenHome();
        }
        return 0;
    }
    if (message.id == kGatewayPausedMessage) {
        handled = true;
        paused_ = message.wparam == kPaused;
        if (companion_) {
            companion_->GatewayPaused(paused_);
        }
        return 0;
    }
    if (message.id == kGatewayEventMessage) {
        handled = true;
        if (const auto* event = std::any_cast<GatewayEvent>(&message.payload);
            event != nullptr && companion_) {
            companion_->OnGatewayEvent(*event);
        }
        return 0;
    }
    if (message.id == kGatewayGaveUpMessage) {
        handled = true;
        if (auto* failure = std::any_cast<GatewayFailure>(&message.payload)) {
            try_again_ = std::move(failure->try_again);
            ShowGaveUp(failure->reason);
            if (companion_) {
                companion_->GatewayGaveUp(failure->reason);
            }
        }
        return 0;
    }
    if (message.id == ui::WM_MENUCLICK) {
        handled = true;
        if (const auto* command = std::any_cast<ui::MenuCommand>(&message.payload)) {
            if (command->name == kUsageItem) {
                OpenUsage();
            } else {
                OnChatMenuCommand(handle(), *command, language_.get());
            }
        }
        return 0;
    }
    handled = false;
    return 0;
}

CompanionWindow CMainFrame::CompanionActions() {
    const ui::WindowHandle window = handle();
    return CompanionWindow{
        .is_active = [this] { return gtk_window_is_active(gtk_window()) != FALSE; },
        .show = [this] { ShowWindow(ui::ShowCommand::Show); },
        .hide = [this] { ShowWindow(ui::ShowCommand::Hide); },
        .close = [window] { ui::PostMessage(window, ui::WM_CLOSE); },
        .run_script =
            [this](const std::string& script) {
                if (browser_ != nullptr) {
                    browser_->ExecuteScript(script);
                }
            },
        .try_again =
            [this] {
                if (try_again_) {
                    try_again_();
                }
                OpenHome();
            },
        .pause_or_resume =
            [this] {
                // The watcher sees the change at its next look and says so.
                gateway::SetPaused(app::App().data_folder, !paused_);
            },
        .stop_assistant =
            [window] {
                RequestAssistantStop();
                ui::PostMessage(window, ui::WM_CLOSE);
            },
        .open_usage = [this] { OpenUsage(); },
        .settings =
            [this, window] {
                dialogs::ShowStartAtLoginDialog(window,
                                                companion_ && companion_->has_status_icon());
            },
    };
}

void CMainFrame::OpenUsage() {
    ShowWindow(ui::ShowCommand::Show);
    if (browser_ == nullptr || browser_->GetWebView2() == nullptr || !ChatConfig().secrets_read() ||
        !config::IsOwnGatewayPort(home_)) {
        return;
    }
    if (const auto address =
            config::OneTimeChatAddress(UsagePageAddress(home_), ChatConfig().token())) {
        browser_->Navigate(*address);
    }
}

void CMainFrame::OnPageAnnouncement(const std::string& text) {
    if (ui::Control* announcer = FindControl("announcer")) {
        // Hidden and shown again, so that each text is a new appearance.
        announcer->SetVisible(false);
        announcer->SetText(text);
        announcer->SetVisible(true);
    }
}

void CMainFrame::OnPageOpenSettings() {
    dialogs::ShowStartAtLoginDialog(handle(), companion_ && companion_->has_status_icon());
}

int CMainFrame::current_page() const {
    const auto* step = FindControlAs<ui::TabLayout>(kStepTabName);
    return step != nullptr ? step->GetCurSel() : -1;
}

bool CreateMainFrame() {
    auto owned = std::make_unique<CMainFrame>();
    const app::AppContext& context = app::App();
    if (!owned->Create(0, context.product_name,
                       ui::WS_VISIBLE | ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_MINIMIZEBOX |
                           ui::WS_MAXIMIZEBOX,
                       0, 0, kChatWindowWidth, kChatWindowHeight)) {
        return false;
    }
    CMainFrame* frame = owned.release();  // from now on it deletes itself with its window
    ui::SetWindowIcon(*frame, app::ProgramIconFiles(context.program_folder, "Parlette"));
    frame->CenterWindow();
    return true;
}

}  // namespace lumbra::chat
