#include "ui/menu.h"

#include <gtest/gtest.h>

#include "ui_test_support.h"

namespace lumbra::test {
namespace {

constexpr char kMenu[] = R"(<Menu>
  <MenuElement name="menuAbout" text="About"/>
  <MenuSeparator/>
  <MenuElement name="menuLanguage" text="Language">
    <MenuElement name="menuEn" userdata="menuLang" checkable="true" text="English"/>
    <MenuElement name="menuDE" userdata="menuLang" checkable="true" text="Deutsch"/>
  </MenuElement>
</Menu>)";

class MenuTest : public UiTest {};

TEST_F(MenuTest, ClickIsReportedWithItsRecordAndChecksFollowTheMap) {
    WriteFile(skin / "main_menu.xml", kMenu);
    RecordingWindow window;
    ASSERT_TRUE(window.Create(0, "", ui::WS_VISIBLE));
    auto checks = std::make_shared<ui::MenuCheckMap>();
    (*checks)["menuDE"] = true;
    auto menu = ui::MenuWindow::Popup(window, "main_menu.xml", 10, 30, checks);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->IsChecked("menuDE"));
    EXPECT_FALSE(menu->IsChecked("menuEn"));

    menu->SetCheck("menuDE", false);
    menu->SetCheck("menuEn", true);
    EXPECT_TRUE(menu->IsChecked("menuEn"));
    EXPECT_FALSE((*checks)["menuDE"]);
    EXPECT_TRUE(window.messages.empty());  // setting checks is not a click

    ASSERT_TRUE(menu->ClickItem("menuDE"));
    ASSERT_TRUE(PumpUntil([&] { return !window.messages.empty(); }));
    ASSERT_EQ(window.messages[0].id, ui::WM_MENUCLICK);
    const auto& command = std::any_cast<const ui::MenuCommand&>(window.messages[0].payload);
    EXPECT_EQ(command.name, "menuDE");
    EXPECT_EQ(command.user_data, "menuLang");
    EXPECT_EQ(command.text, "Deutsch");
    // The owner decides about check marks; a click alone changes none.
    EXPECT_TRUE(menu->IsChecked("menuEn"));
    EXPECT_FALSE(menu->IsChecked("menuDE"));
    menu.reset();
    window.DestroyWindow();
}

TEST_F(MenuTest, MissingMenuLayoutGivesNoMenu) {
    RecordingWindow window;
    ASSERT_TRUE(window.Create(0, "", ui::WS_VISIBLE));
    EXPECT_EQ(ui::MenuWindow::Popup(window, "main_menu.xml", 0, 0, nullptr), nullptr);
    window.DestroyWindow();
}

}  // namespace
}  // namespace lumbra::test
