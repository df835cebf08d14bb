// Children started by the product, as real processes: what they inherit.

#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace lumbra::test {
namespace {

// The descriptors a child saw open, one number per line of its listing.
std::set<int> ListedDescriptors(const std::string& listing) {
    std::set<int> out;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            out.insert(std::stoi(line));
        }
    }
    return out;
}

// A child lists /proc/self/fd into a file; `ls` itself holds one descriptor
// on the folder it reads, so that one is expected besides 0, 1 and 2.
const std::string kListScript = "ls /proc/self/fd > \"$1.part\" && mv \"$1.part\" \"$1\"";

class ProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Descriptors the way a library leaves them: not close-on-exec, and
        // at numbers a child could not have opened for itself.
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ASSERT_EQ(::dup2(ends[0], kPipeRead), kPipeRead);
        ASSERT_EQ(::dup2(ends[1], kPipeWrite), kPipeWrite);
        ::close(ends[0]);
        ::close(ends[1]);
        const int file = ::open((dir / "held").c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::dup2(file, kFile), kFile);
        ::close(file);
    }

    void TearDown() override {
        for (const int fd : {kPipeRead, kPipeWrite, kFile}) {
            ::close(fd);
        }
    }

    static std::string WaitForFile(const std::string& path) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ReadFile(path);
    }

    static constexpr int kPipeRead = 70;
    static constexpr int kPipeWrite = 71;
    static constexpr int kFile = 72;
    TempDir dir;
};

TEST_F(ProcessTest, ChildrenInheritNothingAboveStandardError) {
    struct Case {
        const char* name;
        bool detached;
    };
    for (const Case& c : {Case{"waited child", false}, Case{"detached program", true}}) {
        SCOPED_TRACE(c.name);
        const std::string out = dir / (std::string(c.detached ? "detached" : "child") + ".txt");
        const std::vector<std::string> arguments = {"-c", kListScript, "sh", out};
        if (c.detached) {
            ASSERT_TRUE(platform::StartDetached("/bin/sh", arguments));
        } else {
            const auto child = platform::StartProcess("/bin/sh", arguments);
            ASSERT_TRUE(child.has_value());
            EXPECT_EQ(platform::WaitProcess(*child, 10000), 0);
        }
        const std::set<int> seen = ListedDescriptors(WaitForFile(out));
        ASSERT_FALSE(seen.empty());
        for (const int fd : seen) {
            EXPECT_LE(fd, 3) << "descriptor " << fd << " reached the child";
        }
        for (const int fd : {kPipeRead, kPipeWrite, kFile}) {
            EXPECT_EQ(seen.count(fd), 0u) << fd;
        }
    }
}

TEST_F(ProcessTest, APassedDescriptorIsTheChildsThirdAndTheOnlyOneBeyond) {
    // The child answers through it as the gateway answers its starter, and
    // sees nothing else of ours; the number it gets may be ours already.
    for (const int ours : {kPipeWrite, platform::kPassedDescriptor}) {
        SCOPED_TRACE(ours);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        // Both ends above the numbers the case moves things to.
        platform::UniqueFd read_end(::fcntl(ends[0], F_DUPFD_CLOEXEC, 10));
        platform::UniqueFd write_end(::fcntl(ends[1], F_DUPFD_CLOEXEC, 10));
        ::close(ends[0]);
        ::close(ends[1]);
        platform::UniqueFd held;  // whatever had the number before
        if (ours == platform::kPassedDescriptor) {
            held = platform::UniqueFd(::fcntl(ours, F_DUPFD_CLOEXEC, 0));
            ASSERT_EQ(::dup3(write_end.get(), ours, O_CLOEXEC), ours);
            write_end = platform::UniqueFd(ours);
        }
        const std::string out = dir / ("passed" + std::to_string(ours) + ".txt");
        platform::ProcessOptions options;
        options.pass_descriptor = write_end.get();
        const auto child = platform::StartProcess(
            "/bin/sh", {"-c", "echo answer >&3; " + kListScript, "sh", out}, options);
        ASSERT_TRUE(child.has_value());
        write_end.reset();
        EXPECT_EQ(platform::WaitProcess(*child, 10000), 0);
        char buffer[16] = {};
        EXPECT_EQ(::read(read_end.get(), buffer, sizeof buffer - 1), 7);
        EXPECT_STREQ(buffer, "answer\n");
        const std::set<int> seen = ListedDescriptors(WaitForFile(out));
        EXPECT_EQ(seen.count(platform::kPassedDescriptor), 1u);
        for (const int fd : seen) {
            EXPECT_LE(fd, 4) << "descriptor " << fd << " reached the child";
        }
        if (held) {
            ASSERT_EQ(::dup2(held.get(), platform::kPassedDescriptor), platform::kPassedDescriptor);
        }
    }
}

}  // namespace
}  // namespace lumbra::test
