// Ending a process through a hold taken when it was checked: the held
// process ends, and once it has ended, a process that was given its id is
// never signalled. The binary runs in a PID namespace of its own, so the
// ids handed out next can be chosen (ns_last_pid) and nothing outside can
// take them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/process_list.h"
#include "support/foreign_listener.h"

namespace lumbra::platform {
namespace {

using namespace std::chrono_literals;

// A child that ends when its pipe is closed.
class WaitingChild {
  public:
    WaitingChild() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[1]);
            char byte = 0;
            [[maybe_unused]] const ssize_t got = ::read(fds[0], &byte, 1);
            ::_exit(0);
        }
        ::close(fds[0]);
        release_ = fds[1];
    }
    ~WaitingChild() {
        Release();
        Collect();
    }
    pid_t pid() const { return pid_; }
    void Release() {
        if (release_ >= 0) {
            ::close(release_);
            release_ = -1;
        }
    }
    // Waits for its end; its id is free afterwards.
    void Collect() {
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
};

bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The next process made in this namespace gets `pid`.
bool HandOutNext(pid_t pid) {
    std::ofstream last("/proc/sys/kernel/ns_last_pid");
    last << pid - 1;
    last.close();
    return static_cast<bool>(last);
}

TEST(PinnedProcessTest, TheHeldProcessIsEndedThroughTheHold) {
    WaitingChild child;
    ASSERT_GT(child.pid(), 0);
    const auto held = PinProcess(child.pid());
    ASSERT_TRUE(held);
    EXPECT_EQ(held->pid(), child.pid());
    EXPECT_EQ(held->executable(), RunningProgramFile());
    EXPECT_FALSE(held->Ended());
    EXPECT_TRUE(held->Terminate());
    // Ended before it is collected.
    EXPECT_TRUE(WaitUntil([&] { return held->Ended(); }));
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid(), &status, 0), child.pid());
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(PinnedProcessTest, AProcessThatGotTheIdOfAnEndedOneIsNeverSignalled) {
    if (::getpid() != 1) {
        GTEST_SKIP() << "needs a PID namespace of its own";
    }
    WaitingChild first;
    const pid_t id = first.pid();
    ASSERT_GT(id, 1);
    // The check: the process is held and its program read.
    const auto held = PinProcess(id);
    ASSERT_TRUE(held);
    // It ends and is collected; its id goes to a new program.
    first.Release();
    first.Collect();
    ASSERT_TRUE(HandOutNext(id));
    const auto second = StartProcess("/bin/sleep", {"300"});
    ASSERT_EQ(second, id) << "the id was not handed out again";

    EXPECT_TRUE(held->Ended());
    EXPECT_FALSE(held->Terminate());
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(WaitProcess(id, 0).has_value()) << "the new process was signalled";
    // Holding the id now holds the new program, named by its own file.
    const auto again = PinProcess(id);
    ASSERT_TRUE(again);
    EXPECT_NE(again->executable(), RunningProgramFile());
    EXPECT_TRUE(again->executable().ends_with("/sleep")) << again->executable();
    EXPECT_TRUE(again->Terminate());
    EXPECT_EQ(WaitProcess(id, 10000), 128 + SIGKILL);
}

TEST(PinnedProcessTest, NothingIsHeldOfEndedOrOtherUsersProcesses) {
    WaitingChild ended;
    const pid_t id = ended.pid();
    ended.Release();
    // Ended but not collected: its program can no longer be read.
    ASSERT_TRUE(WaitUntil([&] { return !PinProcess(id).has_value(); }));
    ended.Collect();
    EXPECT_FALSE(PinProcess(id));
    EXPECT_FALSE(PinProcess(0));
    EXPECT_FALSE(PinProcess(-1));
    if (test::ForeignListener::Possible()) {
        test::ForeignListener other("127.0.0.1", 0);
        ASSERT_NE(other.port(), 0);
        EXPECT_FALSE(PinProcess(other.pid()));
    }
}

}  // namespace
}  // namespace lumbra::platform
