// The fatal-signal handler in a real process that faults inside the memory
// allocator on its UI thread.

#include "app/fatal_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace lumbra::test {
namespace {

TEST(FatalSignalsTest, FaultInsideTheAllocatorEndsTheProcessWithItsSignalAndALogLine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer owns the allocator and the fault signals, so the program "
                    "cannot fault inside an allocator of its own";
#endif
    TempDir dir;
    const std::string log = dir / "run.dat";
    const auto child = platform::StartProcess(FATAL_SIGNAL_PROGRAM, {log});
    ASSERT_TRUE(child.has_value());
    const auto status = platform::WaitProcess(*child, 15000);
    if (!status) {
        ::kill(*child, SIGKILL);  // our own child, not yet reaped
        platform::WaitProcess(*child, 5000);
    }
    ASSERT_TRUE(status.has_value()) << "the handler hung inside the fault";
    if (*status == 77) {
        GTEST_SKIP() << "no display";
    }
    EXPECT_EQ(*status, 128 + SIGSEGV);
    const std::string written = ReadFile(log);
    EXPECT_NE(written.find("-Fault follows\r\n"), std::string::npos) << written;
    EXPECT_TRUE(
        written.ends_with("Fatal signal SIGSEGV (invalid memory access); the program ends\r\n"))
        << written;
}

}  // namespace
}  // namespace lumbra::test
