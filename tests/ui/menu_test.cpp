/*
 * Tests ui::MenuWindow against a small menu layout written into the skin directory: mirroring over
 * a right-to-left window, click reporting and check state, and a missing layout. Menus are found
 * from outside through GTK's list of toplevels rather than through MenuWindow, and their places
 * are read from their GdkWindows, so the checks see what the screen would. Each test releases its
 * menu before destroying its window.
 */
#include "ui/menu.h"

#include <gtest/gtest.h>

#include "ui_test_support.h"

namespace lumbra::test {
namespace {

// The two checkable items share the userdata "menuLang"; the elements nested under Language form
// its submenu.
constexpr char kMenu[] = R"(<Menu>
  <MenuElement name="menuAbout" text="About"/>
  <MenuSeparator/>
  <MenuElement name="menuLanguage" text="Language">
    <MenuElement name="menuEn" userdata="menuLang" checkable="true" text="English"/>
    <MenuElement name="menuDE" userdata="menuLang" checkable="true" text="Deutsch"/>
  </MenuElement>
</Menu>)";

class MenuTest : public UiTest {};

// The shown menus: the popup windows holding a menu, in the order opened.
std::vector<GtkWidget*> OpenMenus() {
    std::vector<GtkWidget*> menus;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
        if (child != nullptr && GTK_IS_MENU(child) && gtk_widget_get_visible(child)) {
            menus.push_back(child);
        }
    }
    g_list_free(windows);
    return menus;
}

// Returns the last item whose label equals `text` exactly, or nullptr; separators and items
// without a label are passed over.
GtkWidget* ItemLabelled(GtkWidget* menu, std::string_view text) {
    GtkWidget* found = nullptr;
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* item = items; item != nullptr; item = item->next) {
        const char* label = GTK_IS_MENU_ITEM(item->data)
                                ? gtk_menu_item_get_label(GTK_MENU_ITEM(item->data))
                                : nullptr;
        if (label != nullptr && text == label) {
            found = GTK_WIDGET(item->data);
        }
    }
    g_list_free(items);
    return found;
}

// The menu's popup window in root coordinates; a popup not yet laid out can report a width of 1,
// so the tests wait for more before trusting it.
GdkRectangle OnScreen(GtkWidget* menu) {
    GdkRectangle area{0, 0, 0, 0};
    GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(menu));
    gdk_window_get_origin(window, &area.x, &area.y);
    area.width = gdk_window_get_width(window);
    area.height = gdk_window_get_height(window);
    return area;
}

// Over a right-to-left window (Arabic, Hebrew) the menu is mirrored as the
// window is: it hangs from the point to the left, its texts stand at the
// right of their items, and a submenu opens on the left.
TEST_F(MenuTest, OverARightToLeftWindowTheMenuIsMirrored) {
    WriteFile(skin / "main_menu.xml", kMenu);
    WriteFile(skin / "rtl.xml",
              R"(<Window size="400,300" direction="rtl"><VerticalLayout/></Window>)");
    RecordingWindow window("RtlWndClass", "rtl.xml");
    ASSERT_TRUE(window.Create(0, "", ui::WS_VISIBLE, 300, 200));
    // Waited for so the window's origin is the one it is shown at.
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window.gtk_window())); }));
    int origin_x = 0;
    int origin_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window.gtk_window())), &origin_x,
                          &origin_y);
    auto menu =
        ui::MenuWindow::PopupBelow(window, "main_menu.xml", ui::Rect{200, 0, 240, 30}, nullptr);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(PumpUntil([] { return OpenMenus().size() == 1; }));
    GtkWidget* main_menu = OpenMenus().front();
    ASSERT_TRUE(PumpUntil([&] { return OnScreen(main_menu).width > 1; }));
    Pump(100);  // laid out in the direction it was given
    const GdkRectangle main_area = OnScreen(main_menu);
    // Within 4 pixels of the anchor's right edge, in screen coordinates.
    EXPECT_NEAR(main_area.x + main_area.width, origin_x + 240, 4);

    GtkWidget* about = ItemLabelled(main_menu, "About");
    ASSERT_NE(about, nullptr);
    // Where the text is drawn: its layout's place, not the label's box.
    GtkAllocation item{};
    gtk_widget_get_allocation(about, &item);
    GtkLabel* label = GTK_LABEL(gtk_bin_get_child(GTK_BIN(about)));
    int text_x = 0;
    int text_y = 0;
    gtk_label_get_layout_offsets(label, &text_x, &text_y);
    int text_width = 0;
    pango_layout_get_pixel_size(gtk_label_get_layout(label), &text_width, nullptr);
    // Room on each side of the drawn text inside the item; mirrored text sits at the right,
    // leaving more room on the left.
    const int room_left = text_x - item.x;
    const int room_right = item.x + item.width - (text_x + text_width);
    EXPECT_LT(room_right, room_left) << "the text stands at the left of its item";

    GtkWidget* language = ItemLabelled(main_menu, "Language");
    ASSERT_NE(language, nullptr);
    // Selecting the item opens its submenu after the toolkit's delay, hence the longer wait of
    // 3000.
    gtk_menu_shell_select_item(GTK_MENU_SHELL(main_menu), language);
    ASSERT_TRUE(PumpUntil([] { return OpenMenus().size() == 2; }, 3000));
    GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(language));
    ASSERT_TRUE(PumpUntil([&] { return OnScreen(submenu).width > 1; }));
    const GdkRectangle sub_area = OnScreen(submenu);
    // The submenu's right edge may overlap the main menu's left edge by at most 8 pixels, i.e. it
    // opens on the left.
    EXPECT_LE(sub_area.x + sub_area.width, main_area.x + 8) << "the submenu opens on the right";
    menu.reset();
    window.DestroyWindow();
}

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

    // The click reaches the window as a message later, so the test pumps until one arrives.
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
    // No main_menu.xml is written in this test, so Popup finds no layout and returns nullptr.
    EXPECT_EQ(ui::MenuWindow::Popup(window, "main_menu.xml", 0, 0, nullptr), nullptr);
    window.DestroyWindow();
}

}  // namespace
}  // namespace lumbra::test
