// The process snapshot against real processes: our own, children we start
// from copied program files, and what becomes of them when they end.

#include "platform/process_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/file_system.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> ExecutableOf(pid_t pid) {
    const auto snapshot = platform::SnapshotOwnProcesses();
    if (!snapshot) {
        return std::nullopt;
    }
    for (const platform::ProcessEntry& entry : *snapshot) {
        if (entry.pid == pid) {
            return entry.executable;
        }
    }
    return std::nullopt;
}

// A child running a copy of `sleep` under the given path; ended and
// collected when the object goes.
class SleepingChild {
  public:
    explicit SleepingChild(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file("/bin/sleep", path);
        pid_ = platform::StartProcess(path, {"60"}).value_or(0);
    }
    ~SleepingChild() {
        if (pid_ > 0) {
            platform::TerminateProcess(pid_);
            platform::WaitProcess(pid_, 5000);
        }
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = 0;
};

TEST(ProcessListTest, SnapshotNamesEachProcessByItsExecutableFile) {
    TempDir dir;
    const SleepingChild child(dir / "bin/node");
    ASSERT_GT(child.pid(), 0);
    EXPECT_EQ(ExecutableOf(::getpid()), platform::RunningProgramFile());
    EXPECT_EQ(ExecutableOf(child.pid()), fs::canonical(dir / "bin/node").string());

    // A program file removed while it runs keeps the name it was started from.
    fs::remove(dir / "bin/node");
    EXPECT_EQ(ExecutableOf(child.pid()), fs::weakly_canonical(dir / "bin/node").string());

    const auto snapshot = platform::SnapshotOwnProcesses();
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(std::is_sorted(snapshot->begin(), snapshot->end(),
                               [](const auto& a, const auto& b) { return a.pid < b.pid; }));
}

TEST(ProcessListTest, TerminatedProcessNoLongerRunsEvenBeforeItIsCollected) {
    TempDir dir;
    const SleepingChild child(dir / "sleeper");
    ASSERT_TRUE(platform::ProcessRuns(child.pid()));
    ASSERT_TRUE(platform::TerminateProcess(child.pid()));
    // Not yet collected: an ended child stays in the list of the system
    // until its parent waits for it, but it does not run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (platform::ProcessRuns(child.pid()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(platform::ProcessRuns(child.pid()));
    EXPECT_FALSE(ExecutableOf(child.pid()));
    EXPECT_FALSE(platform::ProcessRuns(0));
    EXPECT_FALSE(platform::TerminateProcess(0));
}

}  // namespace
}  // namespace lumbra::test
