// How the chat browser's views draw: without GL compositing, and with a
// caret that stays still without being drawn again when the desktop turns
// the cursor's blinking off.
#include "web/webview2/engine/view_drawing.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "web/host/webkit_renderer.h"

namespace lumbra::webview2::engine {
namespace {

class ViewDrawingTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

    void SetUp() override {
        view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
        settings_ = gtk_widget_get_settings(GTK_WIDGET(view_));
        ASSERT_NE(settings_, nullptr);
    }
    void TearDown() override { g_object_unref(view_); }

    bool Blink() const {
        gboolean blink = FALSE;
        g_object_get(settings_, "gtk-cursor-blink", &blink, nullptr);
        return blink;
    }
    int BlinkTime() const {
        int time = 0;
        g_object_get(settings_, "gtk-cursor-blink-time", &time, nullptr);
        return time;
    }

    WebKitWebView* view_ = nullptr;
    GtkSettings* settings_ = nullptr;
};

TEST_F(ViewDrawingTest, PagesAreDrawnWithoutGlCompositing) {
    SetUpDrawing(view_);
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view_)),
              WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// Drawing with the processor is the default, as it avoids the GPU path that
// leaves the view blank on some drivers; only the user's own WebKit
// variable asking for compositing ("0": not disabled) brings the GPU back.
TEST(RendererPolicyTest, TheUsersOwnWebKitSettingOverridesTheSafeDefault) {
    struct Case {
        const char* value;
        WebKitHardwareAccelerationPolicy policy;
    };
    const Case cases[] = {{nullptr, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
                          {"1", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
                          {"", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
                          {"0", WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND}};
    for (const Case& c : cases) {
        EXPECT_EQ(ui::RendererPolicy(c.value), c.policy) << (c.value ? c.value : "(unset)");
    }
}

// WebKit's caret re-arms a timer without delay while blinking is off; a
// blink of a day each way looks the same and costs nothing.
TEST_F(ViewDrawingTest, BlinkingTurnedOffGivesACaretThatIsNeverDrawnAgain) {
    g_object_set(settings_, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", 1200, nullptr);
    SetUpDrawing(view_);
    EXPECT_TRUE(Blink());
    EXPECT_EQ(BlinkTime(), 1200) << "a desktop that blinks keeps its own pace";

    // Turned off by the desktop later, with the view already made.
    g_object_set(settings_, "gtk-cursor-blink", FALSE, nullptr);
    EXPECT_TRUE(Blink());
    EXPECT_EQ(BlinkTime(), 24 * 60 * 60 * 1000);
}

}  // namespace
}  // namespace lumbra::webview2::engine
