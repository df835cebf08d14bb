#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ui/message_loop.h"
#include "ui/window_registry.h"
#include "ui_test_support.h"

namespace lumbra::test {
namespace {

class MessageQueueTest : public UiTest {};

TEST_F(MessageQueueTest, WorkerMessagesArriveInOrderAndNoneAfterTheWindowIsGone) {
    constexpr int kMessages = 5000;
    auto window = std::make_unique<RecordingWindow>();
    ASSERT_TRUE(window->Create(0, "", ui::WS_VISIBLE));
    const ui::WindowHandle handle = window->handle();
    std::atomic<bool> posted{false};
    std::thread worker([&] {
        for (int i = 0; i < kMessages; ++i) {
            ui::PostMessage(handle, ui::WM_USER + 9, i);
        }
        posted = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return posted && window->messages.size() == kMessages; }, 20000));
    worker.join();
    for (int i = 0; i < kMessages; ++i) {
        ASSERT_EQ(window->messages[static_cast<std::size_t>(i)].wparam, i);
    }

    // Messages still queued when the window goes are dropped, not delivered
    // to a dead object.
    for (int i = 0; i < 100; ++i) {
        ui::PostMessage(handle, ui::WM_USER + 9, i);
    }
    window->DestroyWindow();
    window.reset();
    Pump(100);
    EXPECT_EQ(ui::SendMessage(handle, ui::WM_USER + 1), 0);
}

TEST_F(MessageQueueTest, SendMessageFromAWorkerWaitsForTheAnswer) {
    class Answering : public RecordingWindow {
      public:
        std::intptr_t HandleCustomMessage(ui::Message& message, bool& handled) override {
            handled = true;
            return message.wparam * 2;
        }
    } window;
    ASSERT_TRUE(window.Create(0, "", ui::WS_VISIBLE));
    std::atomic<std::intptr_t> answer{0};
    std::thread worker(
        [&, handle = window.handle()] { answer = ui::SendMessage(handle, ui::WM_USER + 5, 21); });
    EXPECT_TRUE(PumpUntil([&] { return answer == 42; }));
    worker.join();
    window.DestroyWindow();
}

TEST_F(MessageQueueTest, PayloadsTravelWithTheMessage) {
    RecordingWindow window;
    ASSERT_TRUE(window.Create(0, "", ui::WS_VISIBLE));
    ui::PostMessage(window.handle(), ui::Message{ui::WM_MENUCLICK, 0, 0,
                                                 ui::MenuCommand{"menuAbout", "", "About", false}});
    ASSERT_TRUE(PumpUntil([&] { return !window.messages.empty(); }));
    const auto* command = std::any_cast<ui::MenuCommand>(&window.messages[0].payload);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->name, "menuAbout");
    window.DestroyWindow();
}

}  // namespace
}  // namespace lumbra::test

namespace lumbra::test {
namespace {

TEST_F(MessageQueueTest, MainLoopEndsWithTheQuitMessageOfAWorker) {
    std::thread worker([] { ui::PostQuitMessage(3); });
    EXPECT_EQ(ui::RunMessageLoop(), 3);
    worker.join();
}

}  // namespace
}  // namespace lumbra::test

namespace lumbra::test {
namespace {

// At the end of a run, a worker still waiting for the UI thread (for example
// for a dialog's answer) is released with a default answer instead of
// waiting for ever, and later requests are refused at once.
TEST_F(MessageQueueTest, ClosingTheUiThreadReleasesWaitingWorkers) {
    std::atomic<int> answer{-1};
    std::thread waiting([&] { answer = ui::Invoke([] { return 6; }); });
    // The UI thread runs nothing meanwhile: the task waits in the queue
    // (or, should the worker be slow, arrives after the close; both release it).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ui::CloseUiThread();
    waiting.join();
    EXPECT_EQ(answer, 0);

    std::thread late([&] { answer = ui::Invoke([] { return 6; }); });
    late.join();
    EXPECT_EQ(answer, 0);

    ASSERT_TRUE(ui::InitializeUiThread());  // a new run serves again
    std::thread served([&] { answer = ui::Invoke([] { return 6; }); });
    EXPECT_TRUE(PumpUntil([&] { return answer == 6; }));
    served.join();
}

}  // namespace
}  // namespace lumbra::test
