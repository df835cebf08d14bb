/*
 * Checks that a second process reaches the running instance through a listener keyed by window
 * class name. It sends show, restore and close commands that act on the window, and gets exit code
 * 1 whenever no listener is present. The fixture points XDG_RUNTIME_DIR at the test's temporary
 * folder, so the socket path lives there. RunSecondProcess forks a child that calls
 * SendToRunningInstance and exits with 0 or 1, while the parent keeps pumping UI events. A stale
 * file left at the socket path must not stop a new listener.
 */
#include "ui/single_instance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ui/window_registry.h"
#include "ui_test_support.h"

namespace lumbra::test {
namespace {

class SingleInstanceTest : public UiTest {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        runtime_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", skin.path());
    }

    // Runs the client side in a second process, as a second start would.
    int RunSecondProcess(std::initializer_list<ui::InstanceCommand> commands) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(ui::SendToRunningInstance("TestWndClass", commands) ? 0 : 1);
        }
        int status = -1;
        // The child is polled without blocking so that UI events keep running in this process
        // meanwhile, for at most 10 s.
        PumpUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 10000);
        // If the child was never reaped, status stays -1, which WIFEXITED rejects, so the result
        // is -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::unique_ptr<ScopedEnv> runtime_;
};

TEST_F(SingleInstanceTest, SecondProcessShowsAndRestoresTheHiddenWindow) {
    EXPECT_EQ(RunSecondProcess({ui::InstanceCommand::Show}), 1);  // nobody listens yet

    RecordingWindow window;
    ASSERT_TRUE(window.Create(0, "", ui::WS_VISIBLE));
    window.ShowWindow(ui::ShowCommand::Hide);
    auto listener = ui::InstanceListener::Listen("TestWndClass");
    ASSERT_NE(listener, nullptr);
    // Only one listener can exist per window class name at a time.
    EXPECT_EQ(ui::InstanceListener::Listen("TestWndClass"), nullptr);  // one per class

    EXPECT_EQ(RunSecondProcess({ui::InstanceCommand::Show, ui::InstanceCommand::Restore}), 0);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window.gtk_window())));

    EXPECT_EQ(RunSecondProcess({ui::InstanceCommand::Close}), 0);
    EXPECT_TRUE(PumpUntil([&] { return !ui::IsWindow(window.handle()); }));

    listener.reset();
    // Once the listener is gone, a second start finds nobody and fails again.
    EXPECT_EQ(RunSecondProcess({ui::InstanceCommand::Show}), 1);
}

TEST_F(SingleInstanceTest, StaleSocketOfACrashedInstanceIsReplaced) {
    // A plain file at the socket path stands where a crashed instance left its socket.
    WriteFile(ui::InstanceSocketPath("TestWndClass"), "left over");
    auto listener = ui::InstanceListener::Listen("TestWndClass");
    EXPECT_NE(listener, nullptr);
}

}  // namespace
}  // namespace lumbra::test
