/*
 * Fills the about dialog from the application context and its branding, and turns the site
 * button's text into the address it opens and the host a screen reader hears. InitWindow fills the
 * controls before the window first shows; OnClick closes the dialog or opens the site.
 * ShowAboutDialog creates, centres and shows it modally, after which the window owns the object.
 */
#include "dialogs/about_dlg.h"

#include <memory>

#include "app/language_file.h"
#include "app/startup.h"
#include "app/web_page.h"
#include "dialogs/branding_image.h"
#include "dialogs/shipped_licences.h"

namespace lumbra::dialogs {

std::string ShippedLicencesText() {
    std::string text;
    for (const ShippedLibrary& library : kShippedLibraries) {
        // One line per shipped library, its name and licence joined by an em dash.
        text += std::string(library.name) + " \u2014 " + library.licence + "\n";
    }
    return text;
}

std::string SiteAddress(std::string_view site_text, app::ProgramKind program,
                        std::string_view locale_name) {
    std::string address(site_text);
    if (program == app::ProgramKind::Corvane) {
        address += "?lc=";
        address += locale_name;
    }
    return address;
}

std::string SiteHost(std::string_view address) {
    if (const auto scheme = address.find("://"); scheme != std::string_view::npos) {
        address.remove_prefix(scheme + 3);
    }
    address = address.substr(0, address.find_first_of("/?#"));
    if (address.rfind("www.", 0) == 0) {
        address.remove_prefix(4);
    }
    return std::string(address);
}

std::string SiteButtonText(const app::AppContext& context) {
    return context.branding.official_site.empty() ? context.deployment.product_site
                                                  : context.branding.official_site;
}

// The controls are filled before the window first shows, so that it opens
// at the size of its texts and is centred with that size.
void CAboutDlg::InitWindow() {
    const app::AppContext& context = app::App();
    const app::Branding& branding = context.branding;
    if (ui::Control* name = FindControl("ProductName")) {
        name->SetText(context.product_name);
    }
    if (ui::Control* version = FindControl("LabelVersion")) {
        version->SetText(context.GetVersionText(false));
    }
    if (ui::Control* logo = FindControl("AboutLogo")) {
        // The branding's logo, else the program's own icon rather than a
        // generic one.
        const std::string program =
            context.program == app::ProgramKind::Corvane ? "corvane" : "parlette";
        // Falls back to icons/corvane_64.png or icons/parlette_64.png both when the branding names
        // no logo and when its image cannot be set.
        if (branding.about_logo.empty() || !SetBrandingImage(*logo, context, branding.about_logo)) {
            SetBrandingImage(*logo, context, "icons/" + program + "_64.png");
        }
    }
    if (auto* licences = FindControlAs<ui::RichEdit>("licences")) {
        licences->SetText(ShippedLicencesText());
    }
    if (ui::Control* site = FindControl("buttonSite")) {
        site->SetText(SiteButtonText(context));
        // Read as "Website: example.com", not letter by letter as an address.
        site->SetAccessibleName(
            app::FormatText(app::GetText("AboutWebsite", "UI"), SiteHost(SiteButtonText(context))));
    }
    // An empty company name leaves the control with whatever text the skin gives it.
    if (!branding.company_name.empty()) {
        if (ui::Control* company = FindControl("CompanyName")) {
            company->SetText(branding.company_name);
        }
    }
    if (!branding.dialog_background.empty()) {
        if (ui::Control* frame = FindControl("DlgFrame")) {
            SetBrandingImage(*frame, context, branding.dialog_background);
        }
    }
    if (ui::Control* company_info = FindControl("LayCompanyInfo")) {
        company_info->SetVisible(branding.show_official);
    }
}

void CAboutDlg::OnClick(ui::TNotify& notify) {
    if (notify.sender == nullptr) {
        return;
    }
    const std::string& name = notify.sender->name();
    if (name == "btnClose") {
        Close();
    } else if (name == "buttonSite") {
        const app::AppContext& context = app::App();
        // Opens the button's current text, so the address follows what InitWindow put there rather
        // than reading the context again.
        app::OpenWebPage(
            handle(), SiteAddress(notify.sender->GetText(), context.program, context.locale_name));
    }
}

void ShowAboutDialog(ui::WindowHandle owner) {
    // The unique pointer owns the dialog until Create succeeds, so a failed creation frees it on
    // return.
    auto dialog = std::make_unique<CAboutDlg>();
    if (!dialog->Create(owner, "", ui::kDialogStyle)) {
        return;
    }
    CAboutDlg* shown = dialog.release();  // deletes itself with its window
    shown->CenterWindow();
    shown->ShowModal();
}

}  // namespace lumbra::dialogs
