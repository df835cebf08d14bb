#include "config/policy_spending_caps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/app_context.h"
#include "app/settings_layout.h"
#include "app/settings_policy.h"
#include "gateway/gateway_port.h"
#include "gateway/spending_caps.h"
#include "platform/ini_file.h"
#include "support/temp_dir.h"

namespace lumbra::config {
namespace {

// The program's own context holds the organisation's policy, as after a
// start; each case writes the gateway's file as a user, an editor or a
// restore left it.
class PolicySpendingCapsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(data / ".kestrune");
        saved_folder_ = app::App().data_folder;
        app::App().data_folder = data.path();
    }
    void TearDown() override {
        app::App().policy.reset();
        app::App().data_folder = saved_folder_;
    }
    static void UsePolicy(const char* text) {
        app::App().policy =
            std::make_shared<const app::SettingsPolicy>(app::SettingsPolicy::Parse(text));
    }
    std::string File() const { return GatewayConfigFile(data.path()); }

    test::TempDir data;

  private:
    std::string saved_folder_;
};

TEST_F(PolicySpendingCapsTest, TheStartBringsTheFileToTheLockedAndPresetCaps) {
    struct Case {
        const char* name;
        const char* policy;
        const char* file;
        bool user_chose;
        std::optional<double> daily;
        std::optional<double> monthly;
    };
    const Case cases[] = {
        {"a hand edit loses to the lock", "[Locked]\nDailySpendingCap=20\n",
         R"({"usage":{"dailyCap":500,"monthlyCap":90}})", false, 20.0, 90.0},
        {"a lock of no cap takes the user's away", "[Locked]\nMonthlySpendingCap=\n",
         R"({"usage":{"dailyCap":5,"monthlyCap":90}})", false, 5.0, std::nullopt},
        {"a preset fills in a cap the file lacks", "[Preset]\nMonthlySpendingCap=200\n",
         R"({"gateway":{"port":18789}})", false, std::nullopt, 200.0},
        {"a preset leaves the user's own cap", "[Preset]\nMonthlySpendingCap=200\n",
         R"({"usage":{"monthlyCap":75.5}})", false, std::nullopt, 75.5},
        {"a preset leaves off a cap the user turned off", "[Preset]\nMonthlySpendingCap=200\n",
         R"({"gateway":{"port":18789}})", true, std::nullopt, std::nullopt},
        {"a lock counts even after the user chose", "[Locked]\nDailySpendingCap=12,5\n",
         R"({"gateway":{"port":18789}})", true, 12.5, std::nullopt},
        {"a value that is no amount is passed over",
         "[Locked]\nDailySpendingCap=0\nMonthlySpendingCap=lots\n",
         R"({"usage":{"dailyCap":3,"monthlyCap":4}})", false, 3.0, 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UsePolicy(c.policy);
        std::filesystem::remove(app::App().DataPath("Config.ini"));
        if (c.user_chose) {
            ASSERT_TRUE(app::WriteSetting(app::App(), app::settings::kSpendingCapsChosen, 1));
        }
        test::WriteFile(File(), c.file);
        EnforcePolicySpendingCaps(data.path());
        const SpendingCaps caps = ReadSpendingCaps(data.path());
        EXPECT_EQ(caps.daily, c.daily);
        EXPECT_EQ(caps.monthly, c.monthly);
        // What the file held beside the caps stays.
        if (std::string(c.file).find("18789") != std::string::npos) {
            EXPECT_EQ(GatewayPortOfFile(File()), 18789);
        }
        // The settings show the same caps as the file holds now.
        const SpendingCaps shown = EffectiveSpendingCaps(data.path());
        EXPECT_EQ(shown.daily, c.daily);
        EXPECT_EQ(shown.monthly, c.monthly);
    }
}

// Every writer of the file keeps a locked cap: the caps' own writer, asked
// for another amount, and the port's writer, whose file a restore could
// have brought with another cap.
TEST_F(PolicySpendingCapsTest, EveryWriteOfTheFileKeepsTheLockedCap) {
    UsePolicy("[Locked]\nDailySpendingCap=20\n[Preset]\nMonthlySpendingCap=200\n");
    test::WriteFile(File(), R"({"gateway":{"port":18789}})");
    ASSERT_TRUE(WriteSpendingCaps(data.path(), {99.0, 150.0, "USD"}));
    SpendingCaps caps = ReadSpendingCaps(data.path());
    EXPECT_EQ(caps.daily, 20.0);
    EXPECT_EQ(caps.monthly, 150.0);

    test::WriteFile(File(), R"({"usage":{"dailyCap":1000}})");
    ASSERT_TRUE(WriteGatewayPort(File(), 18800));
    caps = ReadSpendingCaps(data.path());
    EXPECT_EQ(caps.daily, 20.0);
    EXPECT_EQ(caps.monthly, 200.0);
    EXPECT_EQ(GatewayPortOfFile(File()), 18800);
}

// Without a file yet the settings show what the policy sets, and the start
// writes nothing: the first deployment writes the file with the caps.
TEST_F(PolicySpendingCapsTest, BeforeThereIsAFileTheSettingsShowThePolicysCaps) {
    UsePolicy("[Locked]\nDailySpendingCap=20\n[Preset]\nMonthlySpendingCap=200\n");
    EnforcePolicySpendingCaps(data.path());
    EXPECT_FALSE(std::filesystem::exists(File()));
    const SpendingCaps shown = EffectiveSpendingCaps(data.path());
    EXPECT_EQ(shown.daily, 20.0);
    EXPECT_EQ(shown.monthly, 200.0);

    Json::Value document(Json::objectValue);
    EXPECT_TRUE(ApplyPolicySpendingCaps(document, app::App()));
    EXPECT_EQ(document["usage"]["dailyCap"].asDouble(), 20.0);
    EXPECT_EQ(document["usage"]["monthlyCap"].asDouble(), 200.0);
    EXPECT_FALSE(ApplyPolicySpendingCaps(document, app::App()));
}

// Without a policy nothing is touched.
TEST_F(PolicySpendingCapsTest, WithoutAPolicyTheFileIsTheUsers) {
    const std::string text = R"({"usage":{"dailyCap":500}})";
    test::WriteFile(File(), text);
    EnforcePolicySpendingCaps(data.path());
    EXPECT_EQ(test::ReadFile(File()), text);
}

}  // namespace
}  // namespace lumbra::config
