/*
 * Tests the line logger: LogLine formats a printf-style message, puts a time stamp and a dash
 * before it, ends it with CR LF and appends it to the file named by SetLogPath. The fixture points
 * the log at a fresh temporary folder and sets LC_CTYPE to UTF-8, restoring both afterwards;
 * Messages strips the stamps so tests compare message text only. The cases cover long lines, a
 * lock held by another process, concurrent threads, a missing folder, a link at the log path,
 * lines logged before any path is named, and the path length limit.
 */
#include "app/log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

extern char** environ;

#include "platform/file_system.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace lumbra::app {
namespace {

class LogFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // SetLogPath and GetLogPath take no object, so the path outlives each test; it is saved
        // here for TearDown to put back.
        saved_path_ = GetLogPath();
        SetLogPath(dir / "run.dat");
        const char* locale = std::setlocale(LC_CTYPE, nullptr);
        saved_locale_ = locale ? locale : "C";
        // The tests log UTF-8 text such as späť and euro signs; without a C.UTF-8 locale the test
        // stops here rather than failing later.
        ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    }
    void TearDown() override {
        SetLogPath(saved_path_);
        std::setlocale(LC_CTYPE, saved_locale_.c_str());
    }

    std::string Log() const { return test::ReadFile(dir / "run.dat"); }

    test::TempDir dir;

  private:
    std::string saved_path_;
    std::string saved_locale_;
};

// The message part of each line, without time stamp and line end.
std::vector<std::string> Messages(const std::string& log) {
    // A line is the 19-character stamp, a dash, the message and CR LF, with group 2 the message;
    // text not in this form is skipped silently.
    static const std::regex line(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)-(.*)\r\n)");
    std::vector<std::string> out;
    auto it = std::sregex_iterator(log.begin(), log.end(), line);
    for (; it != std::sregex_iterator(); ++it) {
        out.push_back((*it)[2]);
    }
    return out;
}

TEST_F(LogFileTest, FirstLineCreatesTheFileAndLinesAppend) {
    LogLine("Init Edge failed: code=%d", -2147024894);
    LogLine("[Parlette]:%s", "späť");
    const std::string log = Log();
    EXPECT_EQ(Messages(log),
              (std::vector<std::string>{"Init Edge failed: code=-2147024894", "[Parlette]:späť"}));
    // Each line adds 22 bytes around its message (19 for the stamp, 1 for the dash, 2 for CR LF);
    // the messages are 34 and 17 bytes, since ä and ť take two bytes each.
    EXPECT_EQ(log.size(), 2 * 22 + 34 + 17u);
}

TEST_F(LogFileTest, MessageEndingInLineBreakLeavesOneEmptyLine) {
    LogLine("Init Edge failed: code=%d\r\n", 5);
    const std::string log = Log();
    ASSERT_GE(log.size(), 4u);
    EXPECT_TRUE(log.ends_with("code=5\r\n\r\n"));
    // The only double break is at the very end: the message's own CR LF followed by the logger's.
    EXPECT_EQ(log.find("\r\n\r\n"), log.size() - 4);
}

TEST_F(LogFileTest, LongMessagesAreCut) {
    LogLine("%s", std::string(600, 'x').c_str());
    // 511 euro signs are 1533 bytes in UTF-8: the line buffer keeps whole
    // characters only, 180 of them (540 bytes).
    std::string euros;
    for (int i = 0; i < 600; ++i) {
        euros += "€";
    }
    LogLine("%s", euros.c_str());
    const auto messages = Messages(Log());
    ASSERT_EQ(messages.size(), 2u);
    // The 600 ASCII characters come out as their first 511, with nothing added to mark the cut.
    EXPECT_EQ(messages[0], std::string(511, 'x'));
    EXPECT_EQ(messages[1].size(), 540u);
    EXPECT_EQ(messages[1], euros.substr(0, 540));
}

TEST_F(LogFileTest, LineIsLostWhileAnotherProcessHoldsTheFile) {
    LogLine("before");
    int to_child[2];
    int to_parent[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(to_parent), 0);
    // The child opens the existing log, takes an exclusive flock, reports 'L' (or 'E' on failure)
    // and holds the lock until the parent writes or 10 s pass.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open((dir / "run.dat").c_str(), O_RDWR);
        const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        const char ready = locked ? 'L' : 'E';
        (void)!::write(to_parent[1], &ready, 1);
        char go = 0;
        pollfd wait{to_child[0], POLLIN, 0};
        ::poll(&wait, 1, 10000);  // released by the parent, or after 10 s at most
        (void)!::read(to_child[0], &go, 1);
        ::_exit(0);
    }
    char ready = 0;
    pollfd wait{to_parent[0], POLLIN, 0};
    ASSERT_EQ(::poll(&wait, 1, 10000), 1);
    ASSERT_EQ(::read(to_parent[0], &ready, 1), 1);
    ASSERT_EQ(ready, 'L');

    // The child holds the lock now; the expected messages below omit this line, so LogLine drops
    // it instead of waiting or writing anyway.
    LogLine("lost");

    const char go = 'G';
    ASSERT_EQ(::write(to_child[1], &go, 1), 1);
    int status = 0;
    // The child's exit releases its lock before the next line is logged.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) {
        ::close(fd);
    }

    LogLine("after");
    EXPECT_EQ(Messages(Log()), (std::vector<std::string>{"before", "after"}));
}

// Threads of one program wait for each other: the version line at start
// must not be lost to a worker that logs at the same moment.
TEST_F(LogFileTest, ThreadsOfOneProgramLoseNoLines) {
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                LogLine("thread %d line %d", t, i);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    auto messages = Messages(Log());
    // Both sides are sorted because threads interleave in no fixed order; equality then means each
    // of the 800 lines arrived once and whole.
    std::sort(messages.begin(), messages.end());
    std::vector<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kLines; ++i) {
            expected.push_back("thread " + std::to_string(t) + " line " + std::to_string(i));
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(messages, expected);
}

TEST_F(LogFileTest, MissingFolderLosesTheLineQuietly) {
    SetLogPath(dir / "no/such/folder/run.dat");
    LogLine("nowhere");
    // No folders are created for the log; the line is dropped and no file appears.
    EXPECT_FALSE(std::ifstream(dir / "no/such/folder/run.dat").good());
}

TEST_F(LogFileTest, LinkInPlaceOfTheLogIsNotFollowed) {
    test::WriteFile(dir / "elsewhere", "untouched\n");
    ::symlink((dir / "elsewhere").c_str(), (dir / "run.dat").c_str());
    LogLine("through the link");
    EXPECT_EQ(test::ReadFile(dir / "elsewhere"), "untouched\n");
}

// What a program logs before start-up has named the log file, in a process
// of its own: this test's binary again, started fresh, so that nothing has
// named a log file before its first line. Its temporary folder holds a link
// where a fixed log file name would be, as another user could plant it.
constexpr char kFreshProcessDir[] = "LUMBRA_LOG_FRESH_PROCESS_DIR";

TEST(LogFileBeforeStartUp, LinesWaitInMemoryForTheUsersOwnLogFile) {
    // In the fresh child the variable is set: it logs 100 lines with no path named, then names
    // run.dat, logs once more and returns, leaving the checks to the parent.
    if (const char* fresh = std::getenv(kFreshProcessDir)) {
        const std::string folder = fresh;
        EXPECT_EQ(GetLogPath(), "");
        for (int i = 0; i < 100; ++i) {
            LogLine("early %d", i);
        }
        SetLogPath(folder + "/run.dat");
        LogLine("named");
        return;
    }
    test::TempDir dir;
    std::filesystem::create_directories(dir / "tmp");
    test::WriteFile(dir / "victim", "victim\n");
    // Links to victim under names a fixed log file might take in TMPDIR; had the child written
    // through any of them, victim would change.
    for (const char* name : {"ftlog.log", "run.dat", "log"}) {
        ::symlink((dir / "victim").c_str(), (dir / ("tmp/" + std::string(name))).c_str());
    }
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // TMPDIR is replaced so that the child's temporary folder is the one holding the planted
        // links.
        if (!std::string_view(*entry).starts_with("TMPDIR=")) {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back("TMPDIR=" + (dir / "tmp"));
    environment.push_back(std::string(kFreshProcessDir) + "=" + dir.path());
    const auto child = platform::StartProcess(
        platform::RunningProgramFile(),
        {"--gtest_filter=LogFileBeforeStartUp.LinesWaitInMemoryForTheUsersOwnLogFile"},
        platform::ProcessOptions{.working_folder = {}, .environment = environment});
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(platform::WaitProcess(*child, 60000), 0);

    EXPECT_EQ(test::ReadFile(dir / "victim"), "victim\n");
    // The first 64 early lines, then the line logged once the file was named.
    std::vector<std::string> expected;
    for (int i = 0; i < 64; ++i) {
        expected.push_back("early " + std::to_string(i));
    }
    expected.push_back("named");
    // Only 64 of the 100 early lines survive, and they reach run.dat before "named".
    EXPECT_EQ(Messages(test::ReadFile(dir / "run.dat")), expected);
}

TEST_F(LogFileTest, LogPathKeeps259Characters) {
    const std::string long_path = "/" + std::string(300, 'a');
    SetLogPath(long_path);
    // A longer path is cut to its first 259 characters.
    EXPECT_EQ(GetLogPath(), long_path.substr(0, 259));
}

}  // namespace
}  // namespace lumbra::app
