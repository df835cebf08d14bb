#include "dialogs/about_dlg.h"

#include <gtest/gtest.h>

#include "dialog_test_support.h"
#include "dialogs/branding_image.h"
#include "dialogs/feedback_dlg.h"
#include "ui/window_registry.h"

namespace lumbra::dialogs {
namespace {

// A 2 x 2 PNG picture.
constexpr unsigned char kPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xFD,
    0xD4, 0x9A, 0x73, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8,
    0xCF, 0xC0, 0x00, 0x44, 0x0C, 0x10, 0x0A, 0x00, 0x1F, 0xEE, 0x03, 0xFD, 0x8B, 0x5F, 0x14,
    0xD4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

struct AboutLook {
    std::string product;
    std::string version;
    std::string site;
    std::string company;
    bool company_info = false;
};

class AboutDialogTest : public test::DialogTest {
  protected:
    // Opens the about dialog, lets `act` work on it (it closes it unless
    // told otherwise) and returns what it showed.
    AboutLook Open(const std::function<void(ui::Window&)>& act = nullptr) {
        AboutLook look;
        bool seen = false;
        ui::Window::SetModalHook([&](ui::Window& dialog) {
            seen = true;
            look.product = dialog.FindControl("ProductName")->GetText();
            look.version = dialog.FindControl("LabelVersion")->GetText();
            look.site = dialog.FindControl("buttonSite")->GetText();
            look.company = dialog.FindControl("CompanyName")->GetText();
            look.company_info = dialog.FindControl("LayCompanyInfo")->IsVisible();
            if (act) {
                act(dialog);
            } else {
                dialog.FindControlAs<ui::Button>("btnClose")->Click();
            }
        });
        ShowAboutDialog(0);
        EXPECT_TRUE(seen);
        return look;
    }
};

TEST_F(AboutDialogTest, BrandingDecidesWhatIsShown) {
    const std::string site = app::App().deployment.product_site;
    struct Case {
        app::Branding branding;
        std::string site;
        std::string company;
        bool company_info;
    };
    const auto branding = [](std::string official_site, std::string company, bool show) {
        app::Branding b;
        b.official_site = std::move(official_site);
        b.company_name = std::move(company);
        b.show_official = show;
        return b;
    };
    const Case cases[] = {
        {branding("", "", true), site, "", true},
        {branding("https://acme.example/agents", "Acme Ltd", true), "https://acme.example/agents",
         "Acme Ltd", true},
        {branding("", "Acme Ltd", false), site, "Acme Ltd", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.site + " " + c.company);
        app::App().branding = c.branding;
        const AboutLook look = Open();
        EXPECT_EQ(look.product, "Corvane");
        EXPECT_EQ(look.version, "1.2.10.7");
        EXPECT_EQ(look.site, c.site);
        EXPECT_EQ(look.company, c.company);
        EXPECT_EQ(look.company_info, c.company_info);
    }
}

TEST(SiteAddress, CorvaneAddsTheLocaleAndParletteNever) {
    struct Case {
        const char* site;
        app::ProgramKind program;
        const char* expected;
    };
    const Case cases[] = {
        {"https://www.example", app::ProgramKind::Corvane, "https://www.example?lc=de_DE"},
        {"https://www.example/a?ref=app", app::ProgramKind::Corvane,
         "https://www.example/a?ref=app?lc=de_DE"},
        {"https://www.example", app::ProgramKind::Parlette, "https://www.example"},
        {"https://www.example/a?ref=app", app::ProgramKind::Parlette,
         "https://www.example/a?ref=app"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SiteAddress(c.site, c.program, "de_DE"), c.expected);
    }
}

TEST_F(AboutDialogTest, SiteButtonOpensTheSiteInTheBrowser) {
    struct Case {
        app::ProgramKind program;
        const char* pack;
        std::string site;
        std::string opened;
    };
    const Case cases[] = {
        {app::ProgramKind::Corvane, "skin_en.skin", "https://acme.example/?ref=1",
         "https://acme.example/?ref=1?lc=en_GB"},
        {app::ProgramKind::Parlette, "skin_chat_en.skin", "https://acme.example/?ref=1",
         "https://acme.example/?ref=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opened);
        test::TestHome::Get().ForgetOpened();
        app::App().program = c.program;
        app::App().branding.official_site = c.site;
        UsePack(c.pack);
        Open([](ui::Window& dialog) {
            dialog.FindControlAs<ui::Button>("buttonSite")->Click();
            test::PressKey(dialog, GDK_KEY_Escape);  // the library's own Escape closes it
        });
        EXPECT_EQ(test::TestHome::Get().Opened(1), std::vector<std::string>{c.opened});
    }
}

TEST_F(AboutDialogTest, BrandingImagesComeFromThePackOrTheProgramFolder) {
    test::WriteFile(program / "logo.png",
                    std::string(reinterpret_cast<const char*>(kPng), sizeof kPng));
    test::WriteFile(program / "broken.png", "not a picture");
    app::App().branding.about_logo = "logo.png";
    app::App().branding.dialog_background = program / "logo.png";
    bool logo = false;
    bool missing = true;
    bool broken = true;
    Open([&](ui::Window& dialog) {
        const app::AppContext& context = app::App();
        logo = SetBrandingImage(*dialog.FindControl("AboutLogo"), context, "logo.png");
        missing = SetBrandingImage(*dialog.FindControl("DlgFrame"), context, "nowhere.png");
        broken = SetBrandingImage(*dialog.FindControl("DlgFrame"), context, "broken.png");
        dialog.FindControlAs<ui::Button>("btnClose")->Click();
    });
    EXPECT_TRUE(logo);
    EXPECT_FALSE(missing);
    EXPECT_FALSE(broken);
}

TEST_F(AboutDialogTest, FeedbackFormClosesOnEitherButtonAndKeepsNothing) {
    for (const char* button : {"btnSubmit", "btnClose"}) {
        SCOPED_TRACE(button);
        bool seen = false;
        ui::WindowHandle shown = 0;
        ui::Window::SetModalHook([&](ui::Window& dialog) {
            seen = true;
            shown = dialog.handle();
            dialog.FindControl("editContent")->SetText("The gateway stopped answering.");
            dialog.FindControl("editContact")->SetText("user@example.com");
            dialog.FindControlAs<ui::Button>(button)->Click();
        });
        ShowFeedbackDialog(0);
        EXPECT_TRUE(seen);
        EXPECT_FALSE(ui::IsWindow(shown));
    }
    // Nothing reached the data folder or the browser.
    EXPECT_TRUE(std::filesystem::is_empty(data.path()));
}

}  // namespace
}  // namespace lumbra::dialogs
