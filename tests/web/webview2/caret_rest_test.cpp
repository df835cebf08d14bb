// The caret of a real WebKit view's text box, read off the screen of a
// display of the test's own with a plain window manager: it blinks after a
// key, stays shown and still once the keyboard has rested for the desktop's
// timeout, also through a modifier pressed alone, and blinks again at the
// next letter.
#include "web/webview2/engine/caret_rest.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "support/x_screen.h"
#include "web/webview2/engine/view_drawing.h"

namespace lumbra::webview2::engine {
namespace {

using Picture = std::vector<std::uint32_t>;

// A desktop blinking at GTK's usual pace (600 ms shown, 600 ms hidden) that
// stops after two seconds without input. The caret rests in the middle of a
// shown half, so a page's process as late as 300 ms with a key still rests
// it shown.
constexpr int kBlinkMs = 1200;
constexpr int kTimeoutS = 2;

constexpr char kPage[] =
    "<html><body style='margin:0;background:#fff'>"
    "<textarea autofocus style='position:absolute;left:10px;top:10px;width:300px;"
    "height:60px;font:20px monospace;border:0;outline:0;padding:4px;background:#fff;"
    "color:#000'></textarea></body></html>";

// Runs the main loop until `done` or `limit_ms`; whether it became true.
bool PumpUntil(const std::function<bool()>& done, int limit_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void Pump(int ms) {
    PumpUntil([] { return false; }, ms);
}

class CaretRestTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

    void SetUp() override {
        ASSERT_TRUE(wm_.running());
        settings_ = gtk_settings_get_default();
        g_object_set(settings_, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", kBlinkMs,
                     "gtk-cursor-blink-timeout", kTimeoutS, nullptr);
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
        gtk_window_set_default_size(GTK_WINDOW(window_), 400, 200);
        gtk_window_move(GTK_WINDOW(window_), 0, 0);
        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
        SetUpDrawing(view_);
        rest_ = std::make_unique<CaretRest>(view_);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        g_signal_connect(view_, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer loaded) {
                             if (event == WEBKIT_LOAD_FINISHED) {
                                 *static_cast<bool*>(loaded) = true;
                             }
                         }),
                         &loaded_);
        webkit_web_view_load_html(view_, kPage, "about:blank");
        gtk_widget_show_all(window_);
        gtk_window_present(GTK_WINDOW(window_));
        ASSERT_TRUE(
            PumpUntil([this] { return loaded_ && gtk_widget_has_focus(GTK_WIDGET(view_)); }, 20000))
            << "the page did not load, or the view did not get the focus";
        gint x = 0;
        gint y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view_)), &x, &y);
        box_ = {x + 10, y + 10, 300, 60};
    }

    void TearDown() override {
        rest_.reset();
        if (window_ != nullptr) {
            gtk_widget_destroy(window_);
        }
        Pump(100);
    }

    int BlinkTime() const {
        int time = 0;
        g_object_get(settings_, "gtk-cursor-blink-time", &time, nullptr);
        return time;
    }

    // The text box as the screen shows it, `count` times, `every_ms` apart.
    std::vector<Picture> Watch(int count, int every_ms) {
        std::vector<Picture> seen;
        for (int i = 0; i < count; ++i) {
            Pump(every_ms);
            seen.push_back(test::ScreenPixels(box_));
        }
        return seen;
    }

    test::PlainWindowManager wm_;
    GtkSettings* settings_ = nullptr;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::unique_ptr<CaretRest> rest_;
    bool loaded_ = false;
    test::ScreenArea box_;
};

bool Same(const Picture& a, const Picture& b) {
    return test::DifferentShare(a, b) == 0;
}

TEST_F(CaretRestTest, TheCaretRestsShownAfterTheTimeoutAndAKeyWakesIt) {
    // Three rounds, each with one more letter in the box.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        test::TypeText("a");
        ASSERT_TRUE(PumpUntil([this] { return BlinkTime() == kBlinkMs; }, 2000))
            << "a key makes the caret blink at the desktop's pace again";

        // Blinking: the box is seen in two pictures, the caret shown and
        // hidden (one with more dark pixels: the caret's).
        const std::vector<Picture> blinking = Watch(14, 100);
        Picture shown = blinking.front();
        Picture hidden = blinking.front();
        auto darkness = [](const Picture& picture) {
            int dark = 0;
            for (const std::uint32_t pixel : picture) {
                dark += (pixel & 0xff) < 0x80 ? 1 : 0;
            }
            return dark;
        };
        for (const Picture& picture : blinking) {
            if (darkness(picture) > darkness(shown)) {
                shown = picture;
            }
            if (darkness(picture) < darkness(hidden)) {
                hidden = picture;
            }
        }
        ASSERT_FALSE(Same(shown, hidden)) << "the caret blinks after a key";

        ASSERT_TRUE(PumpUntil([this] { return BlinkTime() == kStillCaretBlinkMs; },
                              kTimeoutS * 1000 + 3000))
            << "the caret rests after the timeout";
        for (const Picture& picture : Watch(6, 250)) {
            EXPECT_TRUE(Same(picture, shown)) << "the resting caret is shown, and stays so";
        }

        // A modifier alone moves no caret, and the caret keeps resting.
        test::PressKey("Shift_L");
        for (const Picture& picture : Watch(4, 250)) {
            EXPECT_TRUE(Same(picture, shown)) << "a modifier alone leaves the caret resting";
        }
        EXPECT_EQ(BlinkTime(), kStillCaretBlinkMs);
    }
}

}  // namespace
}  // namespace lumbra::webview2::engine
