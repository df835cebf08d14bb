/*
 * These tests exercise the deployer's main frame with a real skin on the test's message loop.
 * SetUp builds a program folder, sets the Corvane program kind and its version texts, and loads
 * the skin pack with the deployment's password so that CreateMainFrame can build its controls. One
 * test checks that the title label follows oem.ini and that the frame reports its existence only
 * while its window lives. The other checks that keys and a caption double-click leave the window
 * as it is, while its buttons maximise, restore and close it.
 */
#include "deployer/main_frame.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_context.h"
#include "app/language_choice.h"
#include "deployer/main_window.h"
#include "program_folder.h"
#include "ui/skin_resources.h"
#include "ui/window_registry.h"
#include "ui_test_support.h"

namespace lumbra::deployer {
namespace {

namespace fs = std::filesystem;

class MainFrameTest : public test::UiTest {
  protected:
    void SetUp() override {
        test::UiTest::SetUp();
        test::MakeProgramFolder(program.path());
        app::AppContext& context = app::App();
        context.program = app::ProgramKind::Corvane;
        context.program_folder = program.path();
        context.short_version_text = "1.210";
        context.version_text = "1.2.10.7";  // the form the About dialog shows
        context.deployment = app::LoadDeploymentSettings(DIST_DIR "/deployment.ini");
        ASSERT_TRUE(app::SelectSkinPack(context));
        ui::SetSkinFolder(context.skin_folder);
        ui::SetResourceZip(context.skin_file, context.deployment.skin_password.reveal());
    }

    // The frame is looked up by its window class on every call, so null means its window has been
    // destroyed.
    ui::Window* Frame() { return ui::WindowFromHandle(ui::FindWindow(kMainWindowClass)); }

    test::TempDir program;
};

TEST_F(MainFrameTest, TitleLabelFollowsTheBranding) {
    test::WriteFile(program / "oem.ini", "[UI]\nShowVersion=0\n");
    // FinishLanguageChoice is rerun after each oem.ini write so that TitleLabelText reads the new
    // branding. The label is the name, two spaces, then the full version text, with the version
    // left out when ShowVersion=0.
    app::FinishLanguageChoice(app::App());
    EXPECT_EQ(CMainFrame::TitleLabelText(), "Corvane  ");
    test::WriteFile(program / "oem.ini", "[UI]\nTitleText=Acme Agents\n");
    app::FinishLanguageChoice(app::App());
    EXPECT_EQ(CMainFrame::TitleLabelText(), "Acme Agents  1.2.10.7");

    ASSERT_TRUE(CreateMainFrame(false));
    ASSERT_NE(Frame(), nullptr);
    // The label is polled while messages are pumped, because the frame sets its text on the
    // message loop.
    EXPECT_TRUE(PumpUntil(
        [&] { return Frame()->FindControl("txtProduct")->GetText() == "Acme Agents  1.2.10.7"; }));
    EXPECT_EQ(MainWindowHandle(), Frame()->handle());
    EXPECT_TRUE(MainFrameExists());
    // A posted WM_CLOSE must destroy the frame, and MainFrameExists must turn false once the
    // window is gone.
    ui::PostMessage(Frame()->handle(), ui::WM_CLOSE);
    EXPECT_TRUE(PumpUntil([&] { return Frame() == nullptr; }));
    EXPECT_FALSE(MainFrameExists());
}

TEST_F(MainFrameTest, KeysAndCaptionDoubleClickDoNothingButtonsDo) {
    ASSERT_TRUE(CreateMainFrame(false));
    ui::Window* frame = Frame();
    ASSERT_NE(frame, nullptr);
    test::PressKey(*frame, GDK_KEY_Escape);
    test::PressKey(*frame, GDK_KEY_Return);
    // This sends what a caption double-click would. Pumping for 200 ms gives any reaction time to
    // happen before the window is checked.
    ui::SendMessage(frame->handle(), ui::WM_SYSCOMMAND, ui::SC_MAXIMIZE_BY_CAPTION);
    Pump(200);
    ASSERT_EQ(Frame(), frame);
    EXPECT_FALSE(gtk_window_is_maximized(frame->gtk_window()));

    // The Max button hides itself and shows Restore, and Restore brings Max back.
    frame->FindControlAs<ui::Button>("btnMax")->Click();
    EXPECT_FALSE(frame->FindControl("btnMax")->IsVisible());
    EXPECT_TRUE(frame->FindControl("btnRestore")->IsVisible());
    frame->FindControlAs<ui::Button>("btnRestore")->Click();
    EXPECT_TRUE(frame->FindControl("btnMax")->IsVisible());

    frame->FindControlAs<ui::Button>("btnClose")->Click();
    EXPECT_TRUE(PumpUntil([&] { return Frame() == nullptr; }));
}

}  // namespace
}  // namespace lumbra::deployer
