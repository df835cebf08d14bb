/*
 * Tests windows built from skin layouts using RecordingWindow, which records notifications, custom
 * messages and system commands. The tests cover control lookup and the order of notifications,
 * markup labels shown on screen, refused layouts that are missing or nested too deep, and DPI
 * scaling of client sizes. They also cover keys, modal results, double clicks on the caption,
 * timers and fading out. DPI and the modal hook are process-wide, so the tests that change them
 * set them back before they end.
 */
#include <gtest/gtest.h>

#include "ui/dpi.h"
#include "ui/layout_builder.h"
#include "ui/window_registry.h"
#include "ui_test_support.h"

namespace lumbra::test {
namespace {

using ui::Control;

class WindowTest : public UiTest {};

TEST_F(WindowTest, LayoutBuildsControlsAndWindowInitArrivesFirst) {
    auto window = std::make_unique<RecordingWindow>();
    ASSERT_TRUE(window->Create(0, "Test", ui::WS_VISIBLE));
    const ui::WindowHandle handle = window->handle();
    // FindWindow finds the window by class name while it exists, and gives 0 after DestroyWindow.
    EXPECT_EQ(ui::FindWindow("TestWndClass"), handle);
    // The windowinit notification arrives through pumped events, not during Create.
    ASSERT_TRUE(PumpUntil([&] { return !window->notifications.empty(); }));
    EXPECT_EQ(window->notifications.front(), "windowinit:");

    EXPECT_EQ(window->FindControl("title")->GetText(), "Test");
    EXPECT_FALSE(window->FindControl("hidden")->IsVisible());
    EXPECT_TRUE(window->FindControl("btnA")->IsVisible());
    // The WkeWebkit2 element becomes a HostControl but keeps its layout class name.
    EXPECT_NE(window->FindControlAs<ui::HostControl>("ie"), nullptr);
    EXPECT_EQ(window->FindControl("ie")->class_name(), "WkeWebkit2");
    EXPECT_EQ(window->FindControl("nothing"), nullptr);

    window->FindControlAs<ui::Button>("btnA")->Click();
    window->FindControlAs<ui::Option>("opt")->Selected(true);
    // The second argument false suppresses the notification, so only one selectchanged is
    // recorded.
    window->FindControlAs<ui::Option>("opt")->Selected(false, false);  // quiet
    window->FindControlAs<ui::TabLayout>("tabs")->SelectItem(1);
    window->FindControlAs<ui::Edit>("edit")->SetText("typed");
    EXPECT_EQ(window->notifications,
              (std::vector<std::string>{"windowinit:", "click:btnA", "selectchanged:opt",
                                        "tabselect:tabs", "textchanged:edit"}));
    // The tab layout has two pages, so index 2 is out of range and is refused.
    EXPECT_FALSE(window->FindControlAs<ui::TabLayout>("tabs")->SelectItem(2));

    auto* bar = window->FindControlAs<ui::Progress>("bar");
    bar->SetValue(140);
    // The value is clamped: 140 reads back as 100.
    EXPECT_EQ(bar->GetValue(), 100);
    window->DestroyWindow();
    EXPECT_EQ(ui::FindWindow("TestWndClass"), 0u);
}

// Whatever the markup says, a label shows its text: what the markup turns
// into is always something the toolkit accepts.
TEST_F(WindowTest, MarkupLabelsShowTheirText) {
    RecordingWindow window;
    ASSERT_TRUE(window.Create(0, "", ui::WS_VISIBLE));
    auto* label = window.FindControlAs<ui::Label>("title");
    ASSERT_NE(label, nullptr);
    label->SetShowHtml(true);
    const std::pair<const char*, const char*> cases[] = {
        {"{s 0}A small text that still shows{/s}", "A small text that still shows"},
        {"{s 999}huge{/s}", "huge"},
        {"{s 16}big{/s} and {b}bold{/b}", "big and bold"},
        {"{c #FF0000}red{/c} & <i>it</i>", "red & it"},
        {"{b}left open", "left open"},
    };
    // gtk_label_get_text returns the text without its Pango markup.
    for (const auto& [markup, shown] : cases) {
        label->SetText(markup);
        EXPECT_STREQ(gtk_label_get_text(label->label()), shown) << markup;
    }
    // The on-screen check uses the smallest case, whose size 0 the markup raises to 6pt.
    label->SetText(cases[0].first);
    const ScreenLook look = WaitUntilShown(*label);
    EXPECT_TRUE(look.ShowsText()) << "black " << look.black << ", light " << look.light << ", dark "
                                  << look.dark;
    window.DestroyWindow();
}

TEST_F(WindowTest, MissingLayoutFailsCreate) {
    RecordingWindow window("TestWndClass", "absent.xml");
    EXPECT_FALSE(window.Create(0, "", ui::WS_VISIBLE));
    // A failed Create leaves the handle at 0.
    EXPECT_EQ(window.handle(), 0u);
}

// Nesting is bounded: a layout nested deeper than the builder takes makes no
// window (instead of a stack overflow), and one at the limit is built whole.
TEST_F(WindowTest, LayoutsNestedTooDeeplyMakeNoWindow) {
    // Builds `depth` nested VerticalLayouts named level1 to levelN; for example, depth 2 gives
    // level1 containing level2 inside the Window.
    const auto nested = [](int depth) {
        std::string xml = "<Window size=\"200,100\">";
        for (int i = 0; i < depth; ++i) {
            xml += "<VerticalLayout name=\"level" + std::to_string(i + 1) + "\">";
        }
        for (int i = 0; i < depth; ++i) {
            xml += "</VerticalLayout>";
        }
        return xml + "</Window>";
    };
    WriteFile(skin / "at_limit.xml", nested(ui::kMaxLayoutDepth));
    RecordingWindow fits("AtLimitWndClass", "at_limit.xml");
    ASSERT_TRUE(fits.Create(0, "", 0));
    // The deepest layout, named after kMaxLayoutDepth, proves the layout was built whole.
    EXPECT_NE(fits.FindControl("level" + std::to_string(ui::kMaxLayoutDepth)), nullptr);
    fits.DestroyWindow();

    // One level past the limit and a depth far beyond it must both fail cleanly.
    for (const int depth : {ui::kMaxLayoutDepth + 1, 100000}) {
        SCOPED_TRACE(depth);
        WriteFile(skin / "too_deep.xml", nested(depth));
        RecordingWindow window("TooDeepWndClass", "too_deep.xml");
        EXPECT_FALSE(window.Create(0, "", 0));
        EXPECT_EQ(window.handle(), 0u);
    }
}

TEST_F(WindowTest, ResizeClientScalesByDpi) {
    // A choice of 144 dpi is 150%: 1000 by 700 becomes 1500 by 1050.
    const ui::DpiChoice choice = ui::ChooseDpi(144);
    ui::ApplyDpi(choice);
    RecordingWindow window;
    ASSERT_TRUE(window.Create(0, "", ui::WS_VISIBLE));
    window.ResizeClient(1000, 700);
    EXPECT_TRUE(PumpUntil([&] { return window.GetClientSize() == std::pair{1500, 1050}; }));
    EXPECT_EQ(window.GetClientSize(), (std::pair{1500, 1050}));
    // A width of -1 keeps the current width, and a height of 400 scales to 600.
    window.ResizeClient(-1, 400);
    EXPECT_TRUE(PumpUntil([&] { return window.GetClientSize() == std::pair{1500, 600}; }));
    // Setting DPI back to 96 keeps the scaling out of later tests.
    ui::ApplyDpi(ui::ChooseDpi(96));
    window.DestroyWindow();
}

TEST_F(WindowTest, DpiChoiceFollowsTheThresholds) {
    // The cases show that 240 is capped at 192, that 170 falls to 168, that 143 and 97 become 120,
    // and that 96 and below are not DPI-aware.
    const std::pair<int, ui::DpiChoice> cases[] = {
        {240, {true, 192}}, {192, {true, 192}}, {170, {true, 168}}, {144, {true, 144}},
        {143, {true, 120}}, {97, {true, 120}},  {96, {false, 96}},  {72, {false, 96}},
    };
    for (const auto& [dpi, expected] : cases) {
        const ui::DpiChoice choice = ui::ChooseDpi(dpi);
        EXPECT_EQ(choice.aware, expected.aware) << dpi;
        EXPECT_EQ(choice.dpi, expected.dpi) << dpi;
    }
    ui::ApplyDpi({true, 120});
    // 120 dpi over 96 dpi is 125%, so 800 scales to 1000.
    EXPECT_EQ(ui::ScalePercent(), 125);
    EXPECT_EQ(ui::ScaleValue(800), 1000);
    EXPECT_TRUE(ui::IsDpiAware());
    ui::ApplyDpi({false, 96});
    // When not DPI-aware, values are not scaled.
    EXPECT_EQ(ui::ScaleValue(801), 801);
    EXPECT_FALSE(ui::IsDpiAware());
}

TEST_F(WindowTest, EscapeClosesByDefaultAndReturnDoesNot) {
    RecordingWindow window;
    ASSERT_TRUE(window.Create(0, "", ui::WS_VISIBLE));
    const ui::WindowHandle handle = window.handle();
    PressKey(window, GDK_KEY_Return);
    // Return must leave the window open through 50 ms of pumping.
    Pump(50);
    EXPECT_TRUE(ui::IsWindow(handle));
    PressKey(window, GDK_KEY_Escape);
    // Escape closes the window, but the window only goes once events are pumped.
    EXPECT_TRUE(PumpUntil([&] { return !ui::IsWindow(handle); }));
}

TEST_F(WindowTest, ShowModalReturnsTheCloseResult) {
    // The hook closes the window with 42 as soon as it is shown modally, and ShowModal returns
    // that value after destroying the window.
    ui::Window::SetModalHook([](ui::Window& shown) { shown.Close(42); });
    RecordingWindow window;
    ASSERT_TRUE(window.Create(0, "", ui::kDialogStyle));
    EXPECT_EQ(window.ShowModal(), 42);
    ui::Window::SetModalHook(nullptr);
    EXPECT_FALSE(ui::IsWindow(window.handle()));
}

TEST_F(WindowTest, DoubleClickOnTheCaptionIsASystemCommand) {
    RecordingWindow window;
    ASSERT_TRUE(window.Create(0, "", ui::WS_VISIBLE));
    // Waiting for a real size ensures that the click at (200,10) lands inside the 30-pixel caption
    // of the test layout.
    ASSERT_TRUE(PumpUntil([&] { return window.GetClientSize().first > 0; }));
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(window.gtk_window()));
    GdkEvent* event = gdk_event_new(GDK_2BUTTON_PRESS);
    // A reference is taken because gdk_event_free releases the event's window.
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(content)));
    event->button.button = 1;
    event->button.x = 200;
    event->button.y = 10;
    gtk_widget_event(content, event);
    gdk_event_free(event);
    // The double click yields exactly one system command.
    EXPECT_EQ(window.system_commands, std::vector<std::intptr_t>{ui::SC_MAXIMIZE_BY_CAPTION});
    window.DestroyWindow();
}

}  // namespace
}  // namespace lumbra::test

namespace lumbra::test {
namespace {

TEST_F(WindowTest, TimersTickUntilKilledAndFadeOutHides) {
    class Ticking : public RecordingWindow {
      public:
        std::intptr_t OnTimer(ui::Message& message, bool& handled) override {
            ticks.push_back(static_cast<unsigned>(message.wparam));
            handled = true;
            return 0;
        }
        std::vector<unsigned> ticks;
    } window;
    ASSERT_TRUE(window.Create(0, "", ui::WS_VISIBLE));
    window.SetTimer(7, 10);
    ASSERT_TRUE(PumpUntil([&] { return window.ticks.size() >= 3; }));
    // At a 10 ms period, a live timer would tick several times during the 60 ms that follow.
    window.KillTimer(7);
    const std::size_t seen = window.ticks.size();
    Pump(60);
    EXPECT_EQ(window.ticks.size(), seen);
    EXPECT_EQ(window.ticks.front(), 7u);

    window.AnimateOut(100);
    // AnimateOut returns with the window already hidden.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window.gtk_window())));
    window.DestroyWindow();
}

}  // namespace
}  // namespace lumbra::test
