#include "deployer/main_frame.h"

#include "app/app_context.h"
#include "app/language_choice.h"
#include "app/language_file.h"
#include "app/log_file.h"
#include "deployer/main_window.h"
#include "platform/ascii_text.h"
#include "ui/message_loop.h"
#include "ui/window_registry.h"

namespace lumbra::deployer {

CMainFrame::CMainFrame() {
    SetMainFrameExists(true);
}

CMainFrame::~CMainFrame() {
    menu_.reset();
    // The select-model worker, once it exists, is stopped here (bounded wait).
    SetMainFrameExists(false);
    SetMainWindowHandle(0);
    ui::PostQuitMessage(0);
}

void CMainFrame::OnFinalMessage(ui::WindowHandle) {
    delete this;  // the frame owns itself
}

std::intptr_t CMainFrame::OnClose(ui::Message&, bool& handled) {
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
    instance_listener_ = ui::InstanceListener::Listen(kMainWindowClass);
    language_ = std::make_unique<app::MenuLanguageSwitch>(handle(), checks_);
    return 0;
}

bool CMainFrame::ResponseDefaultKeyEvent(int) {
    return false;
}

void CMainFrame::InitWindow() {
    CenterWindow();
}

std::string CMainFrame::TitleLabelText() {
    const app::AppContext& context = app::App();
    const std::string name = context.branding.title_text.empty() ? app::GetText("ProductName", "UI")
                                                                 : context.branding.title_text;
    const std::string version =
        context.branding.show_version ? context.GetVersionText(true) : std::string();
    return name + "  " + version;
}

void CMainFrame::OnWindowInit() {
    if (ui::Control* title = FindControl("txtProduct")) {
        title->SetText(TitleLabelText());
    }
}

void CMainFrame::OnClick(ui::TNotify& notify) {
    if (notify.sender == nullptr) {
        return;
    }
    const std::string& name = notify.sender->name();
    const auto show = [this](const char* control, bool visible) {
        if (ui::Control* found = FindControl(control)) {
            found->SetVisible(visible);
        }
    };
    if (name == "btnClose") {
        ui::PostMessage(handle(), ui::WM_CLOSE);
    } else if (name == "btnMax") {
        show("btnMax", false);
        show("btnRestore", true);
        ui::SendMessage(handle(), ui::WM_SYSCOMMAND, ui::SC_MAXIMIZE);
    } else if (name == "btnMin") {
        ui::PostMessage(handle(), ui::WM_SYSCOMMAND, ui::SC_MINIMIZE);
    } else if (name == "btnRestore") {
        show("btnMax", true);
        show("btnRestore", false);
        ui::SendMessage(handle(), ui::WM_SYSCOMMAND, ui::SC_RESTORE);
    } else if (name == "btnMenu") {
        OpenMainMenu();
    }
    // "btnTutorial" opens the tutorial page once the page bridge exists.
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
    menu_ = ui::MenuWindow::Popup(*this, "main_menu.xml", rect.left, rect.bottom, checks_);
    if (menu_ && language_) {
        language_->SetOpenMenu(menu_.get());
        app::SyncLanguageChecks(app::App(), *language_);
    }
}

std::intptr_t CMainFrame::HandleCustomMessage(ui::Message& message, bool& handled) {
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
    if (platform::EqualsIgnoreAsciiCase(command.user_data, "menuLang") && language_) {
        app::SwitchLanguage(app::App(), command.name, *language_);
    }
    // The other commands arrive with their dialogs.
}

bool CreateMainFrame(bool autorun) {
    auto owned = std::make_unique<CMainFrame>();
    const app::AppContext& context = app::App();
    if (!owned->Create(0, context.product_name,
                       ui::WS_VISIBLE | ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_MINIMIZEBOX |
                           ui::WS_MAXIMIZEBOX,
                       0, 0, kMainWindowWidth, kMainWindowHeight)) {
        return false;
    }
    CMainFrame* frame = owned.release();  // from now on it deletes itself with its window
    frame->CenterWindow();
    if (autorun) {
        frame->ShowWindow(ui::ShowCommand::Hide);
    }
    return true;
}

}  // namespace lumbra::deployer
