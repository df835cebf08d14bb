/*
 * Drives the message dialog through a modal hook: each test sets a callback that ui::Window runs
 * with the dialog once it is shown, which reads what it shows and answers by a click or a key, so
 * ShowMessage returns without a person. The fixture builds a program folder linking the built
 * language files and skins, points the app context at it and opens the English skin archive;
 * TearDown clears the hook so it cannot reach the next test. The cases cover icon and buttons by
 * style, the answers given, the shadow setting of Config.ini, calls from a worker thread, texts by
 * key, sizing around long text and a declined language switch.
 */
#include "app/message_dialog.h"
#include "app/window_classes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/app_context.h"
#include "app/language_file.h"
#include "app/language_switch_ui.h"
#include "app/restart_flag.h"
#include "ui/dpi.h"
#include "ui/skin_resources.h"
#include "ui/ui_thread.h"
#include "ui/window_registry.h"
#include "ui_test_support.h"

namespace lumbra::app {
namespace {

namespace fs = std::filesystem;

// A program folder made of the built language files and skin packs plus a
// program Config.ini of the test's own.
class MessageDialogTest : public test::UiTest {
  protected:
    void SetUp() override {
        test::UiTest::SetUp();
        // Links rather than copies: the tests read the built files, while the folder itself, and
        // any Config.ini written into it, belongs to the test.
        fs::create_directory_symlink(DIST_DIR "/language", program / "language");
        fs::create_directory_symlink(DIST_DIR "/skin", program / "skin");
        AppContext& context = App();
        context.program = ProgramKind::Corvane;
        context.program_folder = program.path();
        context.language_code = 0;
        context.deployment = LoadDeploymentSettings(DIST_DIR "/deployment.ini");
        ui::SetSkinFolder(program / "skin");
        // The password comes from the deployment settings loaded just above, so they must be
        // loaded first.
        ui::SetResourceZip("skin_en.skin", context.deployment.skin_password.reveal());
    }
    void TearDown() override {
        ui::Window::SetModalHook(nullptr);
        test::UiTest::TearDown();
    }

    // What the dialog showed, as names of the visible controls of interest.
    struct Seen {
        std::string caption;
        std::string text;
        std::vector<std::string> visible;
    };
    // Collects caption, body text and which of the six listed controls are visible, in the list's
    // fixed order, so cases can compare whole vectors.
    static Seen Look(ui::Window& dialog) {
        Seen seen;
        seen.caption = dialog.FindControl("caption")->GetText();
        seen.text = dialog.FindControl("context")->GetText();
        for (const char* name :
             {"infoLogo", "errorLogo", "warnLogo", "btnYes", "layNo", "layNoShowAgain"}) {
            if (dialog.FindControl(name)->IsVisible()) {
                seen.visible.emplace_back(name);
            }
        }
        return seen;
    }
    static void Click(ui::Window& dialog, const char* button) {
        dialog.FindControlAs<ui::Button>(button)->Click();
    }

    test::TempDir program;
};

TEST_F(MessageDialogTest, StyleChoosesIconAndButtons) {
    struct Case {
        int style;
        std::vector<std::string> visible;
    };
    // No icon flag still shows the info logo, MB_YESNO and MB_OKCANCEL both show layNo, and with
    // both error and information set the info logo wins.
    const Case cases[] = {
        {MB_YESNO, {"infoLogo", "btnYes", "layNo"}},
        {MB_ICONERROR, {"errorLogo", "btnYes"}},
        {MB_ICONINFORMATION, {"infoLogo", "btnYes"}},
        {MB_YESNO | MB_ICONINFORMATION, {"infoLogo", "btnYes", "layNo"}},
        {MB_ICONWARNING | MB_OKCANCEL, {"warnLogo", "btnYes", "layNo"}},
        {MB_ICONERROR | MB_ICONINFORMATION, {"infoLogo", "btnYes"}},
    };
    for (const Case& c : cases) {
        Seen seen;
        ui::Window::SetModalHook([&](ui::Window& dialog) {
            seen = Look(dialog);
            Click(dialog, "btnYes");
        });
        // btnYes answers IDYES whatever the style, including single-button ones.
        EXPECT_EQ(ShowMessage(0, "Body", "Heading", c.style, false), IDYES) << c.style;
        EXPECT_EQ(seen.visible, c.visible) << c.style;
        EXPECT_EQ(seen.caption, "Heading");
        EXPECT_EQ(seen.text, "Body");
    }
}

TEST_F(MessageDialogTest, NoButtonAndEscapeBothAnswerNo) {
    // btnClose and the Escape key, sent to the dialog as a key event, both give IDNO.
    ui::Window::SetModalHook([](ui::Window& dialog) { Click(dialog, "btnClose"); });
    EXPECT_EQ(ShowMessage(0, "Restart?", "Question", MB_YESNO, false), IDNO);
    ui::Window::SetModalHook([](ui::Window& dialog) { test::PressKey(dialog, GDK_KEY_Escape); });
    EXPECT_EQ(ShowMessage(0, "Restart?", "Question", MB_YESNO, false), IDNO);
}

TEST_F(MessageDialogTest, EscapeDoesNothingInOtherDialogs) {
    // A base-class window with the message dialog's own skin, so that any close on Escape would
    // have to come from the message dialog class itself.
    class PlainDialog : public MyBaseWindow {
      public:
        std::string GetSkinFile() const override { return "dlg_message.xml"; }
    } dialog;
    ASSERT_TRUE(dialog.Create(0, "", ui::kDialogStyle));
    test::PressKey(dialog, GDK_KEY_Escape);
    // Events are pumped for 100 ms so that a close caused by Escape would already have happened.
    test::UiTest::Pump(100);
    EXPECT_TRUE(ui::IsWindow(dialog.handle()));
    EXPECT_EQ(dialog.GetWindowClassName(), "LumbraKestruneDlg");
    App().program = ProgramKind::Parlette;
    // The class name follows App().program when asked, not when the window was made: the same
    // window reports a new name after the change.
    EXPECT_EQ(dialog.GetWindowClassName(), "LumbraChatDlg");
    dialog.DestroyWindow();
}

TEST_F(MessageDialogTest, EnableShadowOfTheProgramConfigDecidesTheShadow) {
    // A new dialog on each call, so every check sees Config.ini as it is at that moment.
    const auto has_shadow = [] {
        CMessageDlg dialog{"", "", 0, false};
        return dialog.HasShadow();
    };
    EXPECT_TRUE(has_shadow());  // no Config.ini: the default 1
    test::WriteFile(program / "Config.ini", "[Setting]\nEnableShadow=0\n");
    EXPECT_FALSE(has_shadow());
    CMessageDlg dialog{"", "", 0, false};
    ASSERT_TRUE(dialog.Create(0, "", ui::kDialogStyle));
    // With EnableShadow=0 the created GTK window is also undecorated.
    EXPECT_FALSE(gtk_window_get_decorated(dialog.gtk_window()));
    dialog.DestroyWindow();
    test::WriteFile(program / "Config.ini", "[Setting]\nEnableShadow=1\n");
    EXPECT_TRUE(has_shadow());
}

TEST_F(MessageDialogTest, WorkerThreadGetsTheButtonClicked) {
    ui::Window::SetModalHook([](ui::Window& dialog) { Click(dialog, "btnYes"); });
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer = ShowMessage(0, "From a worker", "Title", MB_YESNO, false); });
    // The main thread pumps the UI loop until the worker's blocked ShowMessage returns; only then
    // is the worker joined.
    EXPECT_TRUE(test::UiTest::PumpUntil([&] { return answer != -1; }));
    worker.join();
    EXPECT_EQ(answer, IDYES);
}

TEST_F(MessageDialogTest, ByKeyTakesTextsFromTheLanguageFile) {
    Seen seen;
    ui::Window::SetModalHook([&](ui::Window& dialog) {
        seen = Look(dialog);
        Click(dialog, "btnYes");
    });
    // Caption is "Message" and the body is that key's text from the Message section, shown with
    // the error logo.
    ShowErrorByKey("VXEnvFailed", 0);
    EXPECT_EQ(seen.caption, "Message");
    EXPECT_EQ(seen.text, GetTextOrEmpty("VXEnvFailed", "Message"));
    EXPECT_NE(seen.text.find("runtime environment"), std::string::npos);
    EXPECT_EQ(seen.visible, (std::vector<std::string>{"errorLogo", "btnYes"}));

    ShowMessageByKey("NoSuchKey", 0, MB_ICONINFORMATION);
    // The hook has overwritten seen with this second dialog.
    EXPECT_EQ(seen.text, "");  // a missing text shows empty, never the key
}

// The notice the program gives over its main window (for example when the
// configuration server cannot be reached) comes from the UI thread's queue
// and is owned by a visible window. What the screen shows must be the
// dialog with its text, in a window that fits that text.
TEST_F(MessageDialogTest, NoticeOverItsOwnerIsPaintedAndFitsItsText) {
    class Frame : public MyBaseWindow {
      public:
        std::string GetSkinFile() const override { return "skin.xml"; }
    } frame;
    ASSERT_TRUE(frame.Create(0, "", ui::WS_VISIBLE, 0, 0, 800, 600));
    frame.CenterWindow();
    ASSERT_TRUE(test::UiTest::PumpUntil([&] { return frame.GetClientSize().first > 0; }));

    struct Case {
        std::string text;
        bool longer_than_the_layout;
    };
    const Case cases[] = {
        {GetTextOrEmpty("ErrNetworkLost", "Message"), false},
        {"One line.", false},
        {std::string(40, 'x') + " " +
             "This notice goes on for a while, so that it needs more lines than the layout "
             "leaves room for: the window grows to show all of it, and its buttons stay in "
             "view below the text. Nothing of it may be cut off, and the window stays "
             "centred over the window that owns it. Once more, so that it surely wraps onto "
             "many lines in every font the display may use.",
         true},
    };
    // Text that fits keeps the layout's height exactly; the width checked below is 420 scaled
    // units in every case.
    const int layout_height = ui::ScaleValue(190);
    for (const Case& c : cases) {
        test::ScreenLook look;
        std::pair<int, int> client;
        int text_height = 0;
        int text_needed = 0;
        ui::Rect button;
        int dialog_centre_x = 0;
        int dialog_centre_y = 0;
        ui::Window::SetModalHook([&](ui::Window& dialog) {
            ui::Control* context = dialog.FindControl("context");
            look = test::WaitUntilShown(*context);
            client = dialog.GetClientSize();
            GtkAllocation allocation{};
            gtk_widget_get_allocation(context->widget(), &allocation);
            // The preferred height counts the margins, the allocation does not.
            text_height = allocation.height + gtk_widget_get_margin_top(context->widget()) +
                          gtk_widget_get_margin_bottom(context->widget());
            // The height the text control asks for at its allocated width; the allocated height
            // plus margins must reach it for nothing to be cut off.
            gtk_widget_get_preferred_height_for_width(context->widget(), allocation.width,
                                                      &text_needed, nullptr);
            button = dialog.FindControl("btnYes")->GetPos();
            int x = 0;
            int y = 0;
            int width = 0;
            int height = 0;
            gtk_window_get_position(dialog.gtk_window(), &x, &y);
            gtk_window_get_size(dialog.gtk_window(), &width, &height);
            // Centres are taken while the dialog is shown, to be compared with the owner frame's
            // centre after it closes.
            dialog_centre_x = x + width / 2;
            dialog_centre_y = y + height / 2;
            Click(dialog, "btnYes");
        });
        // Shown as the program shows it: a task of the UI thread's queue.
        int answer = -1;
        // Queued as a task on the UI thread, as the program shows its notices, rather than called
        // straight from the test.
        ui::Dispatch(
            [&] { answer = ShowMessage(frame.handle(), c.text, "Message", MB_ICONERROR, false); });
        ASSERT_TRUE(test::UiTest::PumpUntil([&] { return answer != -1; }));
        EXPECT_EQ(answer, IDYES);

        // ShowsText judges the screen look captured once the context control was shown; the colour
        // counts are printed to explain a failure.
        EXPECT_TRUE(look.ShowsText()) << c.text << ": black " << look.black << ", light "
                                      << look.light << ", dark " << look.dark;
        EXPECT_GE(text_height, text_needed) << c.text;
        EXPECT_LE(button.bottom, client.second) << c.text;
        if (c.longer_than_the_layout) {
            // Long text makes the window taller than the layout, yet under twice its height for
            // this text.
            EXPECT_GT(client.second, layout_height) << c.text;
            EXPECT_LT(client.second, layout_height * 2) << c.text;
        } else {
            EXPECT_EQ(client.second, layout_height) << c.text;
        }
        EXPECT_EQ(client.first, ui::ScaleValue(420)) << c.text;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        gtk_window_get_position(frame.gtk_window(), &x, &y);
        gtk_window_get_size(frame.gtk_window(), &width, &height);
        // A 2-pixel tolerance allows for halving odd sizes in integers.
        EXPECT_NEAR(dialog_centre_x, x + width / 2, 2) << c.text;
        EXPECT_NEAR(dialog_centre_y, y + height / 2, 2) << c.text;
    }
    frame.DestroyWindow();
}

TEST_F(MessageDialogTest, LanguageSwitchAnsweredNoKeepsTheActiveLanguageChecked) {
    class Frame : public MyBaseWindow {
      public:
        std::string GetSkinFile() const override { return "skin.xml"; }
    } frame;
    ASSERT_TRUE(frame.Create(0, "", ui::WS_VISIBLE));
    App().language_code = 1141;  // German
    auto checks = std::make_shared<ui::MenuCheckMap>();
    // The switcher shares the check map with the popup menu, so its checks reach both the open
    // menu and the map read after the switch.
    MenuLanguageSwitch language(frame.handle(), checks, kParletteWindowClass);
    auto menu = ui::MenuWindow::Popup(frame, "main_menu.xml", 0, 40, checks);
    ASSERT_NE(menu, nullptr);
    language.SetOpenMenu(menu.get());
    // Checks the item of App().language_code, here menuDE, before the switch is tried.
    SyncLanguageChecks(App(), language);
    EXPECT_TRUE(menu->IsChecked("menuDE"));

    std::string question;
    ui::Window::SetModalHook([&](ui::Window& dialog) {
        question = dialog.FindControl("context")->GetText();
        Click(dialog, "btnClose");
    });
    // The question is answered with btnClose, so SwitchLanguage returns false and must leave
    // checks, the restart flag and the frame as they were.
    EXPECT_FALSE(SwitchLanguage(App(), "menuFR", language));
    EXPECT_FALSE(question.empty());
    EXPECT_TRUE(menu->IsChecked("menuDE"));
    EXPECT_FALSE(menu->IsChecked("menuFR"));
    EXPECT_TRUE((*checks)["menuDE"]);
    EXPECT_FALSE(RestartRequested());
    EXPECT_TRUE(ui::IsWindow(frame.handle()));
    // The switcher drops the menu before the menu is released, and the frame is destroyed last.
    language.SetOpenMenu(nullptr);
    menu.reset();
    frame.DestroyWindow();
}

}  // namespace
}  // namespace lumbra::app
