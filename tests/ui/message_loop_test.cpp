// The quit message and the loops that run when it comes: the main loop and
// the nested loops of modal windows inside it.

#include "ui/message_loop.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>

#include "ui/system_message_box.h"
#include "ui/window_registry.h"
#include "ui_test_support.h"

namespace lumbra::test {
namespace {

// The fixture adds nothing of its own and runs with the UI thread and the test skin that UiTest
// sets up.
class MessageLoopTest : public UiTest {};

// Ends a modal loop that the quit did not end, so a failing test still ends;
// `rescued` tells that it had to.
struct Rescue {
    // Set only by Fire, so it is true exactly when the timeout had to end a modal loop.
    bool rescued = false;
    // The GLib timeout id, or 0 while no timeout is pending.
    guint source = 0;
    std::function<void()> end;

    // The pending timeout holds `this`, so it is removed before the object goes and cannot fire
    // into a dead Rescue.
    ~Rescue() { Disarm(); }
    void Disarm() {
        if (source != 0) {
            g_source_remove(source);
            source = 0;
        }
    }
    void Arm(std::function<void()> action) {
        // Only one timeout is pending at a time, and re-arming replaces the action as well as the
        // timer.
        Disarm();
        end = std::move(action);
        // Fires once, 5000 ms after arming, unless it is disarmed first.
        source = g_timeout_add(5000, &Rescue::Fire, this);
    }
    static gboolean Fire(gpointer data) {
        auto* self = static_cast<Rescue*>(data);
        // Cleared before the action runs because returning G_SOURCE_REMOVE removes the source
        // itself, and a later Disarm must not remove it a second time.
        self->source = 0;
        self->rescued = true;
        self->end();
        return G_SOURCE_REMOVE;
    }
};

TEST_F(MessageLoopTest, QuitEndsTheModalLoopsInsideTheMainLoop) {
    RecordingWindow main_window("MainWndClass");
    ASSERT_TRUE(main_window.Create(0, "", ui::WS_VISIBLE));
    struct Case {
        const char* name;
        // Opens a modal window and arranges for the quit to come while it is open.
        std::function<void(Rescue&)> open_modal;
    };
    // Each case opens its modal loop from inside the running main loop and posts quit code 3.
    const std::vector<Case> cases = {
        {"modal window",
         [&](Rescue& rescue) {
             RecordingWindow dialog("DialogWndClass");
             ASSERT_TRUE(dialog.Create(main_window.handle(), "", ui::kDialogStyle));
             rescue.Arm([&dialog] { dialog.DestroyWindow(); });
             // The hook runs once the dialog is shown modally, so the quit is posted from inside
             // the modal loop.
             ui::Window::SetModalHook([](ui::Window&) { ui::PostQuitMessage(3); });
             // The quit ends the modal loop with 0, not with its own code; the code 3 is left for
             // the main loop.
             EXPECT_EQ(dialog.ShowModal(), 0);
             ui::Window::SetModalHook(nullptr);
         }},
        {"two nested modal windows",
         [&](Rescue& rescue) {
             RecordingWindow outer("OuterWndClass");
             RecordingWindow inner("InnerWndClass");
             ASSERT_TRUE(outer.Create(main_window.handle(), "", ui::kDialogStyle));
             ASSERT_TRUE(inner.Create(outer.handle(), "", ui::kDialogStyle));
             // The inner window is destroyed first, ending the innermost loop before the outer
             // one.
             rescue.Arm([&] {
                 inner.DestroyWindow();
                 outer.DestroyWindow();
             });
             // The outer window's hook opens the inner one, and the inner one posts the quit, so a
             // single quit has to unwind two nested modal loops.
             ui::Window::SetModalHook([&](ui::Window& shown) {
                 if (&shown == &outer) {
                     inner.ShowModal();
                 } else {
                     ui::PostQuitMessage(3);
                 }
             });
             outer.ShowModal();
             ui::Window::SetModalHook(nullptr);
         }},
        {"system message box",
         [&](Rescue& rescue) {
             // Answers every open message dialog with OK, which ends the message box if the quit
             // did not.
             rescue.Arm([] {
                 GList* toplevels = gtk_window_list_toplevels();
                 for (GList* item = toplevels; item != nullptr; item = item->next) {
                     if (GTK_IS_MESSAGE_DIALOG(item->data)) {
                         gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_OK);
                     }
                 }
                 g_list_free(toplevels);
             });
             // The quit is already pending when the message box starts its loop.
             ui::PostQuitMessage(3);
             ui::ShowSystemMessageBox("text", "caption", ui::SystemIcon::Information);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rescue rescue;
        bool modal_returned = false;
        // The modal call runs inside the main loop, and `modal_returned` proves that it came back
        // before the main loop ended.
        ui::Dispatch([&] {
            c.open_modal(rescue);
            modal_returned = true;
        });
        EXPECT_EQ(ui::RunMessageLoop(), 3);
        EXPECT_TRUE(modal_returned);
        EXPECT_FALSE(rescue.rescued) << "the quit left the modal loop running";
    }
    main_window.DestroyWindow();
}

TEST_F(MessageLoopTest, QuitPostedBeforeTheLoopsEndsThemAtOnce) {
    // Pumping events leaves this quit pending; it ends the modal loop at once and is still there
    // for the main loop.
    ui::PostQuitMessage(5);
    Pump(50);
    RecordingWindow dialog("DialogWndClass");
    ASSERT_TRUE(dialog.Create(0, "", ui::kDialogStyle));
    Rescue rescue;
    rescue.Arm([&dialog] { dialog.DestroyWindow(); });
    EXPECT_EQ(dialog.ShowModal(), 0);  // the quit is still pending for the main loop
    EXPECT_FALSE(rescue.rescued);
    // If the main loop ignores the pending quit, this fallback ends it with 0, so the check
    // against 5 fails rather than hangs.
    rescue.Arm([] { ui::PostQuitMessage(0); });
    EXPECT_EQ(ui::RunMessageLoop(), 5);
    EXPECT_FALSE(rescue.rescued);
    dialog.DestroyWindow();
}

}  // namespace
}  // namespace lumbra::test
