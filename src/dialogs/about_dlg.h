#pragma once
// The about dialog of both programs: product name, version and the branding
// of oem.ini (logo, company, web site, background), with a link to the
// product's web site.

#include <string>
#include <string_view>

#include "app/app_context.h"
#include "app/base_window.h"

namespace lumbra::dialogs {

class CAboutDlg : public app::MyBaseWindow {
  public:
    void OnFinalMessage(ui::WindowHandle) override { delete this; }
    void OnClick(ui::TNotify& notify) override;
    std::string GetSkinFile() const override { return "dlg_about.xml"; }
    // The library's own keys: Escape closes.
    bool ResponseDefaultKeyEvent(int key) override {
        return ui::Window::ResponseDefaultKeyEvent(key);
    }
    void InitWindow() override;
};

// The address the site button opens for its text: Corvane appends
// "?lc=<locale name>" whatever the address holds already, Parlette opens it
// as it is.
std::string SiteAddress(std::string_view site_text, app::ProgramKind program,
                        std::string_view locale_name);

// The text of the site button: the branding's site, else the product site of
// the deployment.
std::string SiteButtonText(const app::AppContext& context);

// The host of a site's address without "www.", as the site button is read
// to a screen reader.
std::string SiteHost(std::string_view address);

// Shows the dialog modally over `owner`, centred on it; returns once it is
// closed. A dialog that cannot be made is passed over silently.
void ShowAboutDialog(ui::WindowHandle owner);

}  // namespace lumbra::dialogs
