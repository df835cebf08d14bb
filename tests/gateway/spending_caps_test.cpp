#include "gateway/spending_caps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "gateway/gateway_port.h"
#include "support/temp_dir.h"

namespace lumbra::config {
namespace {

// What a user types into a cap's field: empty is off, an amount above zero
// with a point or a comma is a cap, anything else is refused.
TEST(SpendingCaps, ACapIsAnAmountAboveZeroOrEmpty) {
    struct Case {
        const char* typed;
        std::optional<std::optional<double>> read;
    };
    const Case cases[] = {
        {"", std::optional<double>()},     {"  ", std::optional<double>()},
        {"2.5", 2.5},                      {" 2,5 ", 2.5},
        {"10", 10.0},                      {"0", std::nullopt},
        {"-1", std::nullopt},              {"2.5.1", std::nullopt},
        {"1e400", std::nullopt},           {"five", std::nullopt},
        {"2 dollars", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseCap(c.typed), c.read) << "'" << c.typed << "'";
    }
}

// The caps go into the gateway's file beside everything else in it, owner
// only; turning both off leaves no "usage" behind; no file is no write.
TEST(SpendingCaps, TheCapsAreWrittenIntoTheGatewaysFileKeepingTheRest) {
    test::TempDir data;
    EXPECT_FALSE(WriteSpendingCaps(data.path(), {2.5, std::nullopt, "USD"}));
    std::filesystem::create_directories(data / ".kestrune");
    test::WriteFile(GatewayConfigFile(data.path()),
                    R"({"gateway":{"port":18789},"models":{"currency":"EUR"}})");
    ASSERT_TRUE(WriteSpendingCaps(data.path(), {2.5, 40.0, "EUR"}));
    SpendingCaps read = ReadSpendingCaps(data.path());
    EXPECT_EQ(read.daily, 2.5);
    EXPECT_EQ(read.monthly, 40.0);
    EXPECT_EQ(read.currency, "EUR");
    const std::string text = test::ReadFile(GatewayConfigFile(data.path()));
    EXPECT_NE(text.find("18789"), std::string::npos) << text;
    struct stat info {};
    ASSERT_EQ(::stat(GatewayConfigFile(data.path()).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_TRUE(WriteSpendingCaps(data.path(), {std::nullopt, std::nullopt, "EUR"}));
    read = ReadSpendingCaps(data.path());
    EXPECT_FALSE(read.daily.has_value());
    EXPECT_FALSE(read.monthly.has_value());
    EXPECT_EQ(test::ReadFile(GatewayConfigFile(data.path())).find("usage"), std::string::npos);
}

}  // namespace
}  // namespace lumbra::config
