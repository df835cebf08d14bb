/*
 * Drives the about dialog and the feedback form through the modal hook, which runs the test's code
 * on each dialog while it is modal and must close it so the Show call can return. The fixture
 * helper Open records the dialog's labels first, then acts on it. Before each open, the tests
 * change the shared app::App() context (branding, program kind, endpoints, language, skin pack)
 * and check what the dialog shows or opens. SiteAddress and SetBrandingImage are also called
 * directly, and the feedback test runs a loopback site process and reads the messages it stores.
 */
#include "dialogs/about_dlg.h"
#include "dialogs/shipped_licences.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <filesystem>

#include "app/language_file.h"
#include "app/startup.h"
#include "dialog_test_support.h"
#include "dialogs/branding_image.h"
#include "dialogs/feedback_dlg.h"
#include "support/loopback_peer.h"
#include "ui/ui_thread.h"
#include "ui/window_registry.h"

namespace lumbra::dialogs {
namespace {

namespace fs = std::filesystem;

// A 2 x 2 PNG picture.
constexpr unsigned char kPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xFD,
    0xD4, 0x9A, 0x73, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8,
    0xCF, 0xC0, 0x00, 0x44, 0x0C, 0x10, 0x0A, 0x00, 0x1F, 0xEE, 0x03, 0xFD, 0x8B, 0x5F, 0x14,
    0xD4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// Holds the dialog's visible texts, captured inside the hook while the dialog is open, so that the
// test can compare them after ShowAboutDialog has returned.
struct AboutLook {
    std::string product;
    std::string version;
    std::string site;
    std::string company;
    // Whether the LayCompanyInfo group was visible, which is separate from whether the company
    // label had text.
    bool company_info = false;
};

class AboutDialogTest : public test::DialogTest {
  protected:
    // Opens the about dialog, lets `act` work on it (it closes it unless
    // told otherwise) and returns what it showed.
    AboutLook Open(const std::function<void(ui::Window&)>& act = nullptr) {
        AboutLook look;
        bool seen = false;
        // The hook captures by reference, so `look` and `seen` must outlive ShowAboutDialog; they
        // do, as locals of this call. Open does not reset the hook afterwards.
        ui::Window::SetModalHook([&](ui::Window& dialog) {
            seen = true;
            look.product = dialog.FindControl("ProductName")->GetText();
            look.version = dialog.FindControl("LabelVersion")->GetText();
            look.site = dialog.FindControl("buttonSite")->GetText();
            look.company = dialog.FindControl("CompanyName")->GetText();
            look.company_info = dialog.FindControl("LayCompanyInfo")->IsVisible();
            // A caller-supplied `act` takes over closing. Without a close, the modal loop keeps
            // running and ShowAboutDialog does not return.
            if (act) {
                act(dialog);
            } else {
                dialog.FindControlAs<ui::Button>("btnClose")->Click();
            }
        });
        ShowAboutDialog(0);
        // Fails if the hook never ran, for example when the dialog was not shown modally; the
        // empty look is still returned.
        EXPECT_TRUE(seen);
        return look;
    }
};

TEST_F(AboutDialogTest, BrandingDecidesWhatIsShown) {
    // The deployment's product site is the expected fallback whenever the branding leaves
    // official_site empty.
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
    // An empty branding shows the deployment site and the company block. A full branding replaces
    // the site and names the company. With show_official false, the block is hidden while the
    // company name is still set on its label.
    const Case cases[] = {
        {branding("", "", true), site, "", true},
        {branding("https://acme.example/agents", "Acme Ltd", true), "https://acme.example/agents",
         "Acme Ltd", true},
        {branding("", "Acme Ltd", false), site, "Acme Ltd", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.site + " " + c.company);
        // Written into the shared context before each open, because the dialog takes the branding
        // from there when it is shown.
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
    // With the English pack in use, Corvane opens the site with "?lc=en_GB" appended, while
    // Parlette opens it exactly as configured.
    const Case cases[] = {
        {app::ProgramKind::Corvane, "skin_en.skin", "https://acme.example/?ref=1",
         "https://acme.example/?ref=1?lc=en_GB"},
        {app::ProgramKind::Parlette, "skin_chat_en.skin", "https://acme.example/?ref=1",
         "https://acme.example/?ref=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opened);
        // Clears the record of opened addresses, so the comparison below sees only this case's
        // click.
        test::TestHome::Get().ForgetOpened();
        app::App().program = c.program;
        app::App().branding.official_site = c.site;
        // The pack is switched per case, so each program's dialog is built from its own skin.
        UsePack(c.pack);
        Open([](ui::Window& dialog) {
            dialog.FindControlAs<ui::Button>("buttonSite")->Click();
            test::PressKey(dialog, GDK_KEY_Escape);  // the library's own Escape closes it
        });
        EXPECT_EQ(test::TestHome::Get().Opened(1), std::vector<std::string>{c.opened});
    }
}

// about_logo is a bare file name resolved against the program folder, whereas dialog_background is
// given as a full path. SetBrandingImage is expected to return true only for a file that exists
// and decodes as a picture.
TEST_F(AboutDialogTest, BrandingImagesComeFromThePackOrTheProgramFolder) {
    test::WriteFile(program / "logo.png",
                    std::string(reinterpret_cast<const char*>(kPng), sizeof kPng));
    // A file that exists but is not a picture, so that a decoding failure is tested apart from a
    // missing file.
    test::WriteFile(program / "broken.png", "not a picture");
    app::App().branding.about_logo = "logo.png";
    app::App().branding.dialog_background = program / "logo.png";
    bool logo = false;
    // These start true so that the expectations below pass only if the calls really returned
    // false.
    bool missing = true;
    bool broken = true;
    Open([&](ui::Window& dialog) {
        const app::AppContext& context = app::App();
        // Called inside the hook, while the dialog's controls still exist.
        logo = SetBrandingImage(*dialog.FindControl("AboutLogo"), context, "logo.png");
        missing = SetBrandingImage(*dialog.FindControl("DlgFrame"), context, "nowhere.png");
        broken = SetBrandingImage(*dialog.FindControl("DlgFrame"), context, "broken.png");
        dialog.FindControlAs<ui::Button>("btnClose")->Click();
    });
    EXPECT_TRUE(logo);
    EXPECT_FALSE(missing);
    EXPECT_FALSE(broken);
}

// The dialog names what the product ships and under which licence; pictures
// of it (with the program's own icon, as the branding names no logo), left
// to right and right to left, into the build's screenshots/ folder.
TEST_F(AboutDialogTest, TheShippedLibrariesAndTheirLicencesAreListed) {
    fs::create_directories(program / "icons");
    fs::copy_file(DIST_DIR "/icons/corvane_64.png", program / "icons/corvane_64.png");
    app::App().branding.about_logo.clear();
    fs::create_directories(SCREENSHOTS_DIR);
    // Copying each literal into a std::string lets it be concatenated into file names and passed
    // to UseLanguage.
    for (const std::string suffix : {"en", "ar"}) {
        SCOPED_TRACE(suffix);
        UseLanguage(suffix);
        std::string licences;
        const std::string out = std::string(SCREENSHOTS_DIR "/about_") + suffix + ".png";
        Open([&](ui::Window& dialog) {
            licences = dialog.FindControlAs<ui::RichEdit>("licences")->GetText();
            // Waiting until the control is shown and pumping the event loop lets it lay out and
            // paint before the picture is taken.
            test::WaitUntilShown(*dialog.FindControl("licences"));
            Pump(200);
            EXPECT_TRUE(lumbra::test::SaveWindowPicture(dialog, out));
            dialog.FindControlAs<ui::Button>("btnClose")->Click();
        });
        // Each shipped library must appear as its name, a spaced em dash, then its licence. The
        // failure message names the missing library.
        for (const ShippedLibrary& library : kShippedLibraries) {
            EXPECT_NE(licences.find(std::string(library.name) + " \u2014 " + library.licence),
                      std::string::npos)
                << library.name;
        }
    }
}

// The form against the servers' product site on loopback: what the user
// typed reaches the site's feedback desk, or stays in the form with the
// reason it could not be sent.
TEST_F(AboutDialogTest, FeedbackIsSentToTheSiteOrKeptWithTheReason) {
    namespace fs = std::filesystem;
    // Points the site's data folder at the test's data folder, so whatever the site stores appears
    // under data/feedback. The site is asked for port 0, and site.Url supplies the address used
    // later.
    test::WriteFile(data / "service.json",
                    R"({"dataFolder": ")" + data.path() +
                        R"(", "productSite": {"port": 0, "demoProvider": false}})");
    test::LoopbackPeer site("server/main.js",
                            {"--config", data / "service.json", "--role", "site", "--port", "0"});
    // The non-ASCII characters check that the text reaches the stored JSON unchanged.
    const std::string text = "The gateway stopped answering. Ünïcode ✓";

    struct Run {
        std::vector<std::string> messages;  // what the message boxes said
        bool form_open_after = false;       // the form was still open after the click
        std::string text_after;             // and held this text
    };
    // Opens the form, types `typed`, clicks Submit once and records what
    // followed; the form is then closed with its close button if still open.
    const auto submit = [&](const std::string& typed) {
        Run run;
        // One hook serves both the form and the message boxes it raises. A box is recognised by
        // its "context" control, recorded and closed, so that the form's Submit handling can carry
        // on.
        ui::Window::SetModalHook([&](ui::Window& dialog) {
            if (ui::Control* context = dialog.FindControl("context")) {
                run.messages.push_back(context->GetText());
                dialog.Close();
                return;
            }
            dialog.FindControl("editContent")->SetText(typed);
            dialog.FindControl("editContact")->SetText("user@example.com");
            const ui::WindowHandle form = dialog.handle();
            dialog.FindControlAs<ui::Button>("btnSubmit")->Click();
            // Read right after the click, this shows whether a failed send kept what the user
            // typed.
            run.text_after = dialog.FindControl("editContent")->GetText();
            // A close the click asked for is handled before this task runs.
            ui::Dispatch([&run, form] {
                ui::Window* still = ui::WindowFromHandle(form);
                run.form_open_after = still != nullptr;
                if (still != nullptr) {
                    still->FindControlAs<ui::Button>("btnClose")->Click();
                }
            });
        });
        ShowFeedbackDialog(0);
        // Cleared so that later modal windows are not sent to a hook whose captured `run` ends
        // with this call.
        ui::Window::SetModalHook(nullptr);
        return run;
    };
    // Collects every file the site stored; when the folder is absent, nothing was sent.
    const auto stored = [&] {
        std::vector<std::string> files;
        if (fs::exists(data / "feedback")) {
            for (const auto& entry : fs::directory_iterator(data / "feedback")) {
                files.push_back(test::ReadFile(entry.path()));
            }
        }
        return files;
    };

    // The site down: the text stays, and the user learns why.
    app::App().endpoints.feedback = "http://127.0.0.1:1/feedback";
    const Run down = submit(text);
    ASSERT_EQ(down.messages.size(), 1u);
    EXPECT_EQ(down.messages[0], app::FormatText(app::GetText("FeedbackNotSent", "Message"),
                                                "Couldn't connect to server"));
    EXPECT_TRUE(down.form_open_after);
    EXPECT_EQ(down.text_after, text);

    // The site up: stored there, confirmed, and the form closes.
    app::App().endpoints = app::BuildEndpointTable(app::App().deployment);
    app::App().endpoints.feedback = site.Url("/feedback");
    const Run sent = submit(text);
    EXPECT_EQ(sent.messages, std::vector<std::string>{app::GetText("FeedbackSent", "Message")});
    EXPECT_FALSE(sent.form_open_after);
    const std::vector<std::string> files = stored();
    ASSERT_EQ(files.size(), 1u);
    Json::Value message;
    ASSERT_TRUE(Json::Reader().parse(files[0], message)) << files[0];
    EXPECT_EQ(message["text"].asString(), text);
    EXPECT_EQ(message["contact"].asString(), "user@example.com");
    EXPECT_EQ(message["product"].asString(), "Corvane");
    // The stored message carries the product name and version from the app, besides what was
    // typed.
    EXPECT_EQ(message["version"].asString(), "1.2.10.7");

    // Nothing typed: nothing is sent, and the form stays.
    const Run empty = submit("  \n ");
    EXPECT_EQ(empty.messages, std::vector<std::string>{app::GetText("FeedbackEmpty", "Message")});
    EXPECT_TRUE(empty.form_open_after);
    EXPECT_EQ(stored().size(), 1u);
}

}  // namespace
}  // namespace lumbra::dialogs
