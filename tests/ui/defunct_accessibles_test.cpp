// Accessibles that outlive their widget, as the desktop's accessibility
// bridge keeps them after a dialog closes: each still answers with a state
// set ("defunct"), and reading it logs no critical assertion.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <vector>

#include "ui_test_support.h"

namespace lumbra::test {
namespace {

// Routes GLib's default log handler into criticals_ for each test's duration; TearDown reinstalls
// the handler that was there before.
class DefunctAccessiblesTest : public UiTest {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        // The user data is the fixture's own vector, so every caught message lands in criticals_.
        previous_ = g_log_set_default_handler(&CountCriticals, &criticals_);
    }
    void TearDown() override {
        g_log_set_default_handler(previous_, nullptr);
        UiTest::TearDown();
    }

    static void CountCriticals(const char*, GLogLevelFlags level, const char* text, gpointer data) {
        // Warnings are collected as well as criticals; any other level is dropped.
        if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) {
            static_cast<std::vector<std::string>*>(data)->push_back(text != nullptr ? text : "");
        }
    }

    // Holds the accessible of `widget` and of everything under it, as the
    // bridge does.
    static void HoldAccessibles(GtkWidget* widget, std::vector<AtkObject*>& held) {
        // Each accessible gets a reference of its own, so it outlives its widget as the bridge's
        // would; the tests drop these references at the end.
        held.push_back(ATK_OBJECT(g_object_ref(gtk_widget_get_accessible(widget))));
        if (GTK_IS_CONTAINER(widget)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
            for (GList* item = children; item != nullptr; item = item->next) {
                HoldAccessibles(GTK_WIDGET(item->data), held);
            }
            g_list_free(children);
        }
    }

    // The type names of the held accessibles that do not answer "defunct".
    static std::vector<std::string> NotDefunct(const std::vector<AtkObject*>& held) {
        std::vector<std::string> wrong;
        for (AtkObject* accessible : held) {
            // The state set comes back as a new reference, released below; a null set counts as
            // not defunct.
            AtkStateSet* states = atk_object_ref_state_set(accessible);
            if (states == nullptr || !atk_state_set_contains_state(states, ATK_STATE_DEFUNCT)) {
                // The type name tells which accessible class failed.
                wrong.push_back(G_OBJECT_TYPE_NAME(accessible));
            }
            if (states != nullptr) {
                g_object_unref(states);
            }
        }
        return wrong;
    }

    GLogFunc previous_ = nullptr;
    std::vector<std::string> criticals_;
};

TEST_F(DefunctAccessiblesTest, ControlsOfADestroyedWindowAnswerDefunct) {
    auto window = std::make_unique<RecordingWindow>();
    ASSERT_TRUE(window->Create(0, "Test", ui::WS_VISIBLE));
    std::vector<AtkObject*> held;
    HoldAccessibles(GTK_WIDGET(window->gtk_window()), held);
    // More than eight accessibles shows the walk reached the window's controls, not only the
    // window itself.
    ASSERT_GT(held.size(), 8u);
    window->DestroyWindow();
    window.reset();
    // Destroying and freeing the window, then pumping, lets pending destroy work run before the
    // states are read.
    Pump(50);
    // Comparing with an empty vector makes a failure print the offending type names.
    EXPECT_EQ(NotDefunct(held), std::vector<std::string>{});
    for (AtkObject* accessible : held) {
        g_object_unref(accessible);
    }
    EXPECT_EQ(criticals_, std::vector<std::string>{});
}

TEST_F(DefunctAccessiblesTest, EveryKindOfControlAnswersDefunctOnceItsWidgetIsGone) {
    // The toolkit's widgets behind the layouts' controls, menus and the
    // message box, including those whose own accessible answers nothing.
    GtkWidget* (*const kinds[])() = {
        [] { return gtk_window_new(GTK_WINDOW_TOPLEVEL); },
        [] { return gtk_button_new_with_label("OK"); },
        [] { return gtk_toggle_button_new(); },
        [] { return gtk_check_button_new_with_label("Check"); },
        [] { return gtk_radio_button_new(nullptr); },
        [] { return gtk_link_button_new("http://127.0.0.1/"); },
        [] { return gtk_label_new("Text"); },
        [] { return gtk_entry_new(); },
        [] { return gtk_spin_button_new_with_range(0, 10, 1); },
        [] { return gtk_progress_bar_new(); },
        [] { return gtk_text_view_new(); },
        [] { return gtk_image_new(); },
        [] { return gtk_menu_item_new_with_label("Item"); },
        [] { return gtk_check_menu_item_new_with_label("Ticked"); },
        [] { return gtk_radio_menu_item_new_with_label(nullptr, "One of"); },
        [] { return gtk_box_new(GTK_ORIENTATION_VERTICAL, 0); },
    };
    std::vector<AtkObject*> held;
    // Each capture-less lambda converts to a plain function pointer, so the array holds one
    // factory per widget kind.
    for (const auto make : kinds) {
        // ref_sink gives the test its own reference whether or not the new widget is floating, so
        // destroy cannot free the widget before the unref below.
        GtkWidget* widget = g_object_ref_sink(make());
        // The accessible is created and held while the widget still lives; only then is the widget
        // destroyed.
        held.push_back(ATK_OBJECT(g_object_ref(gtk_widget_get_accessible(widget))));
        gtk_widget_destroy(widget);
        g_object_unref(widget);
    }
    EXPECT_EQ(NotDefunct(held), std::vector<std::string>{});
    for (AtkObject* accessible : held) {
        g_object_unref(accessible);
    }
    // Reading the states of dead widgets must not have logged any critical or warning.
    EXPECT_EQ(criticals_, std::vector<std::string>{});
}

}  // namespace
}  // namespace lumbra::test
