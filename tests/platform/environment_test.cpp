// Process environment changes, as children started afterwards see them.

#include "platform/environment.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace lumbra::test {
namespace {

TEST(EnvironmentTest, SetVariablesReachTheCopyAndTheChildren) {
    TempDir dir;
    const ScopedEnv restore("LUMBRA_ENV_TEST", std::nullopt);
    EXPECT_FALSE(platform::GetEnvironmentVariable("LUMBRA_ENV_TEST"));
    ASSERT_TRUE(platform::SetEnvironmentVariable("LUMBRA_ENV_TEST", "a b=c"));
    EXPECT_EQ(platform::GetEnvironmentVariable("LUMBRA_ENV_TEST"), "a b=c");
    ASSERT_TRUE(platform::SetEnvironmentVariable("LUMBRA_ENV_TEST", ""));
    EXPECT_EQ(platform::GetEnvironmentVariable("LUMBRA_ENV_TEST"), "");
    ASSERT_TRUE(platform::SetEnvironmentVariable("LUMBRA_ENV_TEST", "seen"));

    const auto entries = platform::CurrentEnvironment();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "LUMBRA_ENV_TEST=seen"), 1);
    platform::ProcessOptions options;
    options.environment = entries;
    const auto child = platform::StartProcess(
        "/bin/sh", {"-c", "printf %s \"$LUMBRA_ENV_TEST\" > \"$0\"", dir / "out"}, options);
    ASSERT_TRUE(child);
    ASSERT_EQ(platform::WaitProcess(*child, 10000), 0);
    EXPECT_EQ(ReadFile(dir / "out"), "seen");
}

TEST(EnvironmentTest, NamesTheSystemCannotHoldAreRefused) {
    for (const char* name : {"", "A=B"}) {
        EXPECT_FALSE(platform::SetEnvironmentVariable(name, "x")) << name;
    }
}

}  // namespace
}  // namespace lumbra::test
