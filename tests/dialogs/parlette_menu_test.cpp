// Parlette's "menuAbout" and "menuExportLog" run the same dialog and export
// as Corvane's menu.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/language_switch_ui.h"
#include "app/log_file.h"
#include "app/restart_flag.h"
#include "app/settings_layout.h"
#include "app/settings_policy.h"
#include "chat/chat_menu.h"
#include "dialog_test_support.h"
#include "gateway/gateway_pause.h"
#include "gateway/gateway_port.h"
#include "gateway/spending_caps.h"
#include "platform/ini_file.h"
#include "ui/folder_chooser.h"
#include "ui/menu.h"
#include "ui/window_registry.h"

namespace lumbra::chat {
namespace {

namespace fs = std::filesystem;

// Switches the shared context to the `Parlette` program kind with the chat skin pack. `Run`
// dispatches a menu item by name through `OnChatMenuCommand` without a language switch.
class ParletteMenuTest : public test::DialogTest {
  protected:
    void SetUp() override {
        test::DialogTest::SetUp();
        app::App().program = app::ProgramKind::Parlette;
        app::App().product_name = "Parlette";
        UsePack("skin_chat_en.skin");
        // The test home is shared by the process, so addresses opened by earlier tests are
        // cleared.
        test::TestHome::Get().ForgetOpened();
    }
    static void Run(const char* item) {
        OnChatMenuCommand(0, ui::MenuCommand{item, "", "", false}, nullptr);
    }
};

TEST_F(ParletteMenuTest, AboutShowsParletteAndOpensTheSiteUnchanged) {
    // The query part is included to show the address reaches the handler untouched.
    app::App().branding.official_site = "https://acme.example/chat?from=app";
    std::string product;
    ui::Window::SetModalHook([&](ui::Window& dialog) {
        product = dialog.FindControl("ProductName")->GetText();
        dialog.FindControlAs<ui::Button>("buttonSite")->Click();
        // The site button is clicked before closing. `Opened(1)` then waits up to five seconds for
        // the handler to record it.
        dialog.FindControlAs<ui::Button>("btnClose")->Click();
    });
    Run("menuAbout");
    EXPECT_EQ(product, "Parlette");
    EXPECT_EQ(test::TestHome::Get().Opened(1),
              std::vector<std::string>{"https://acme.example/chat?from=app"});
}

TEST_F(ParletteMenuTest, ExportLogCopiesBothFilesAndShowsTheFolder) {
    // The message naming the folder is answered Yes: open it.
    std::string said;
    ui::Window::SetModalHook([&](ui::Window& dialog) {
        said = dialog.FindControl("context")->GetText();
        dialog.FindControlAs<ui::Button>("btnYes")->Click();
    });
    fs::create_directories(data / "plugin");
    app::SetLogPath(data / "run.dat");
    test::WriteFile(data / "run.dat", "chat log\r\n");
    test::WriteFile(data / "plugin/kestrune.dat", "gateway output\n");
    // The chosen folder is local to this test and removed when the test ends.
    test::TempDir chosen;
    ui::SetNextFolderAnswer(chosen.path());
    Run("menuExportLog");
    const std::string target = chosen / "Corvane logs";
    std::vector<std::string> contents;
    for (const auto& entry : fs::directory_iterator(target)) {
        const std::string name = entry.path().filename().string();
        // Only the part before the first underscore is kept, so the date in the name does not
        // matter. Sorting is needed because directory order is unspecified, and "LOG2:" sorts
        // before "LOG:" since '2' comes before ':'.
        contents.push_back(name.substr(0, name.find('_')) + ":" +
                           test::ReadFile(entry.path().string()));
    }
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"LOG2:gateway output\n", "LOG:chat log\r\n"}));
    EXPECT_NE(said.find(target), std::string::npos) << said;
    EXPECT_EQ(test::TestHome::Get().Opened(1), std::vector<std::string>{target});
}

// The pause items set and lift the pause, and the open menu offers only
// the one that applies.
TEST_F(ParletteMenuTest, PauseAndResumeItemsFollowThePause) {
    // The popup menu needs a live owner window.
    test::RecordingWindow window("PauseMenuOwner", "dlg_message.xml");
    ASSERT_TRUE(window.Create(0, "", ui::WS_VISIBLE));
    // Alternating four times checks pausing and resuming in both directions, including pausing
    // again after a resume.
    for (const bool paused : {true, false, true, false}) {
        SCOPED_TRACE(paused);
        Run(paused ? kPauseItem : kResumeItem);
        EXPECT_EQ(gateway::IsPaused(data.path()), paused);
        const auto menu = ui::MenuWindow::Popup(window, "main_menu.xml", 0, 0, nullptr);
        ASSERT_NE(menu, nullptr);
        // The menu is told the pause state as read back from the data folder, so this checks the
        // state the item wrote.
        ShowPauseItems(*menu, gateway::IsPaused(data.path()));
        EXPECT_EQ(menu->IsItemVisible(kPauseItem), !paused);
        EXPECT_EQ(menu->IsItemVisible(kResumeItem), paused);
    }
    window.DestroyWindow();
}

// Parlette's settings keep the spending caps in the gateway's file and the
// notifications' choices; a cap that is no amount is refused with a
// message and changes nothing, the dialog staying open.
TEST_F(ParletteMenuTest, TheSettingsKeepTheCapsAndTheNotificationsChoices) {
    fs::create_directories(data / ".kestrune");
    // The gateway's file already holds a port. The check at the end shows that writing caps keeps
    // it.
    test::WriteFile(config::GatewayConfigFile(data.path()), R"({"gateway":{"port":18789}})");
    const auto fill = [](ui::Window& dialog, const char* daily, const char* monthly) {
        dialog.FindControl("edtDailyCap")->SetText(daily);
        dialog.FindControl("edtMonthlyCap")->SetText(monthly);
    };
    std::vector<std::string> messages;
    bool stayed_open = false;
    ui::Window::SetModalHook([&](ui::Window& dialog) {
        // Only the settings dialog has "edtDailyCap". Every other modal window is a message box,
        // whose text is recorded and which is answered with its Yes button.
        if (dialog.FindControl("edtDailyCap") == nullptr) {
            messages.push_back(dialog.FindControl("context")->GetText());
            dialog.FindControlAs<ui::Button>("btnYes")->Click();
            return;
        }
        // "zero" is not an amount, so saving is refused: one message is shown, the dialog stays
        // open and no cap is written. A comma decimal is accepted, as the later 2.5 shows.
        fill(dialog, "2,5", "zero");
        dialog.FindControlAs<ui::Button>("btnYes")->Click();
        stayed_open = ui::IsWindow(dialog.handle());
        EXPECT_EQ(config::ReadSpendingCaps(data.path()).daily, std::nullopt);
        // An empty monthly field leaves that cap unset. Replies notifications are switched off
        // while failures are left as they were.
        fill(dialog, "2,5", "");
        dialog.FindControlAs<ui::Option>("optNotifyReplies")->Selected(false);
        dialog.FindControlAs<ui::Button>("btnYes")->Click();
    });
    Run("menuStartAtLogin");
    EXPECT_TRUE(stayed_open);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages.front().find("above zero"), std::string::npos) << messages.front();
    const config::SpendingCaps caps = config::ReadSpendingCaps(data.path());
    EXPECT_EQ(caps.daily, 2.5);
    EXPECT_EQ(caps.monthly, std::nullopt);
    EXPECT_NE(test::ReadFile(config::GatewayConfigFile(data.path())).find("18789"),
              std::string::npos);
    // Replies was turned off, while failures keeps its value of 1.
    EXPECT_EQ(app::ReadSetting(app::App(), app::settings::kNotifyReplies), 0);
    EXPECT_EQ(app::ReadSetting(app::App(), app::settings::kNotifyFailures), 1);
}

// A notification the organisation locks off stays off and says why.
TEST_F(ParletteMenuTest, ALockedNotificationChoiceIsShownManagedAndKept) {
    app::App().policy = std::make_shared<const app::SettingsPolicy>(
        app::SettingsPolicy::Parse("[Locked]\nNotifyReplies=0\n"));
    bool seen = false;
    ui::Window::SetModalHook([&](ui::Window& dialog) {
        seen = true;
        auto* replies = dialog.FindControlAs<ui::Option>("optNotifyReplies");
        EXPECT_FALSE(replies->IsSelected());
        EXPECT_FALSE(replies->IsEnabled());
        EXPECT_TRUE(replies->GetText().ends_with("Managed by your organisation"))
            << replies->GetText();
        EXPECT_TRUE(dialog.FindControl("optNotifyFailures")->IsEnabled());
        replies->Selected(true);
        dialog.FindControlAs<ui::Button>("btnYes")->Click();
    });
    Run("menuStartAtLogin");
    // The policy lives in the process-wide context, which the fixture's set-up does not reset, so
    // it is cleared before later tests run.
    app::App().policy.reset();
    EXPECT_TRUE(seen);
    EXPECT_FALSE(
        platform::ini::HasKey(app::App().DataPath("Config.ini"), "Setting", "NotifyReplies"));
}

// A cap the organisation locks is shown and kept the same way in
// Parlette's settings: disabled, with its amount, the heading saying why.
TEST_F(ParletteMenuTest, ALockedSpendingCapIsShownManagedAndKept) {
    app::App().policy = std::make_shared<const app::SettingsPolicy>(
        app::SettingsPolicy::Parse("[Locked]\nMonthlySpendingCap=150\n"));
    fs::create_directories(data / ".kestrune");
    test::WriteFile(config::GatewayConfigFile(data.path()),
                    R"({"gateway":{"port":18789},"usage":{"monthlyCap":900}})");
    bool seen = false;
    ui::Window::SetModalHook([&](ui::Window& dialog) {
        seen = true;
        ui::Control* monthly = dialog.FindControl("edtMonthlyCap");
        EXPECT_FALSE(monthly->IsEnabled());
        EXPECT_EQ(monthly->GetText(), "150");
        EXPECT_TRUE(dialog.FindControl("edtDailyCap")->IsEnabled());
        EXPECT_TRUE(
            dialog.FindControl("labCaps")->GetText().ends_with("Managed by your organisation"))
            << dialog.FindControl("labCaps")->GetText();
        // Emptying the locked field is ignored on save: the monthly cap stays 150, while the daily
        // cap of 4 is written.
        monthly->SetText("");
        dialog.FindControl("edtDailyCap")->SetText("4");
        dialog.FindControlAs<ui::Button>("btnYes")->Click();
    });
    Run("menuStartAtLogin");
    app::App().policy.reset();
    EXPECT_TRUE(seen);
    const config::SpendingCaps caps = config::ReadSpendingCaps(data.path());
    EXPECT_EQ(caps.daily, 4.0);
    EXPECT_EQ(caps.monthly, 150.0);
}

// A language the organisation locks: choosing another from the menu shows
// the program's message saying why, keeps the running language checked and
// neither restarts nor writes anything.
TEST_F(ParletteMenuTest, ALockedLanguageIsRefusedWithAMessage) {
    app::App().policy = std::make_shared<const app::SettingsPolicy>(
        app::SettingsPolicy::Parse("[Locked]\nLCID=1033\n"));
    // The restart flag is read first because an earlier test in the same process may already have
    // set it.
    const bool restart_before = app::RestartRequested();
    std::vector<std::string> messages;
    ui::Window::SetModalHook([&](ui::Window& dialog) {
        messages.push_back(dialog.FindControl("context")->GetText());
        // A notice, not a question: one button.
        EXPECT_FALSE(dialog.FindControl("layNo")->IsVisible());
        dialog.FindControlAs<ui::Button>("btnYes")->Click();
    });
    auto checks = std::make_shared<ui::MenuCheckMap>();
    app::MenuLanguageSwitch language(0, checks, "NoSuchWindowClass");
    // Choosing German while the language is locked must be refused.
    OnChatMenuCommand(0, ui::MenuCommand{"menuDE", "menuLang", "Deutsch", false}, &language);
    app::App().policy.reset();
    EXPECT_EQ(messages, std::vector<std::string>{"Your organisation manages the language of this "
                                                 "program, so it cannot be changed here."});
    EXPECT_EQ(app::RestartRequested(), restart_before);
    // The running language stays checked and the chosen one is left unchecked.
    EXPECT_TRUE((*checks)["menuEn"]);
    EXPECT_FALSE((*checks)["menuDE"]);
    EXPECT_FALSE(platform::ini::HasKey(app::App().DataPath("Config.ini"), "Setting", "LCID"));
}

}  // namespace
}  // namespace lumbra::chat
