// Parlette's "menuAbout" and "menuExportLog" run the same dialog and export
// as Corvane's menu.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/log_file.h"
#include "chat/chat_menu.h"
#include "dialog_test_support.h"
#include "gateway/gateway_pause.h"
#include "ui/folder_chooser.h"
#include "ui/menu.h"

namespace lumbra::chat {
namespace {

namespace fs = std::filesystem;

class ParletteMenuTest : public test::DialogTest {
  protected:
    void SetUp() override {
        test::DialogTest::SetUp();
        app::App().program = app::ProgramKind::Parlette;
        app::App().product_name = "Parlette";
        UsePack("skin_chat_en.skin");
        test::TestHome::Get().ForgetOpened();
    }
    static void Run(const char* item) {
        OnChatMenuCommand(0, ui::MenuCommand{item, "", "", false}, nullptr);
    }
};

TEST_F(ParletteMenuTest, AboutShowsParletteAndOpensTheSiteUnchanged) {
    app::App().branding.official_site = "https://acme.example/chat?from=app";
    std::string product;
    ui::Window::SetModalHook([&](ui::Window& dialog) {
        product = dialog.FindControl("ProductName")->GetText();
        dialog.FindControlAs<ui::Button>("buttonSite")->Click();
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
    test::TempDir chosen;
    ui::SetNextFolderAnswer(chosen.path());
    Run("menuExportLog");
    const std::string target = chosen / "Corvane logs";
    std::vector<std::string> contents;
    for (const auto& entry : fs::directory_iterator(target)) {
        const std::string name = entry.path().filename().string();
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
    test::RecordingWindow window("PauseMenuOwner", "dlg_message.xml");
    ASSERT_TRUE(window.Create(0, "", ui::WS_VISIBLE));
    for (const bool paused : {true, false, true, false}) {
        SCOPED_TRACE(paused);
        Run(paused ? kPauseItem : kResumeItem);
        EXPECT_EQ(gateway::IsPaused(data.path()), paused);
        const auto menu = ui::MenuWindow::Popup(window, "main_menu.xml", 0, 0, nullptr);
        ASSERT_NE(menu, nullptr);
        ShowPauseItems(*menu, gateway::IsPaused(data.path()));
        EXPECT_EQ(menu->IsItemVisible(kPauseItem), !paused);
        EXPECT_EQ(menu->IsItemVisible(kResumeItem), paused);
    }
    window.DestroyWindow();
}

}  // namespace
}  // namespace lumbra::chat
