// The process environment as read, and as children started with a copy of
// it see it.

#include "platform/environment.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace lumbra::test {
namespace {

TEST(EnvironmentTest, VariablesReachTheCopyAndTheChildren) {
    TempDir dir;
    {
        // Unset and set to empty text differ: the first gives no value, the second an empty
        // string.
        const ScopedEnv unset("LUMBRA_ENV_TEST", std::nullopt);
        EXPECT_FALSE(platform::GetEnvironmentVariable("LUMBRA_ENV_TEST"));
    }
    {
        const ScopedEnv empty("LUMBRA_ENV_TEST", "");
        EXPECT_EQ(platform::GetEnvironmentVariable("LUMBRA_ENV_TEST"), "");
    }
    // The value holds a blank and an equals sign, so only the first = in an entry may separate
    // name from value.
    const ScopedEnv seen("LUMBRA_ENV_TEST", "a b=c");
    EXPECT_EQ(platform::GetEnvironmentVariable("LUMBRA_ENV_TEST"), "a b=c");

    const auto entries = platform::CurrentEnvironment();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "LUMBRA_ENV_TEST=a b=c"), 1);
    platform::ProcessOptions options;
    options.environment = entries;
    const auto child = platform::StartProcess(
        "/bin/sh", {"-c", "printf %s \"$LUMBRA_ENV_TEST\" > \"$0\"", dir / "out"}, options);
    ASSERT_TRUE(child);
    ASSERT_EQ(platform::WaitProcess(*child, 10000), 0);
    EXPECT_EQ(ReadFile(dir / "out"), "a b=c");
}

}  // namespace
}  // namespace lumbra::test
