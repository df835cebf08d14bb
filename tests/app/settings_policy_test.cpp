/*
 * Tests the organisation settings policy: Parse reads INI text whose Preset and Locked sections
 * name settings of the program's settings table, and LoadSettingsPolicy reads it from a file along
 * with a report. With the policy in an AppContext, reads give a preset while the user has no value
 * of their own, a locked value always wins over the user's Config.ini and cannot be written, and
 * settings the policy does not name, or settings of other files, behave as without it.
 */
#include "app/settings_policy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "platform/ini_file.h"
#include "support/temp_dir.h"

namespace lumbra::app {
namespace {

namespace fs = std::filesystem;
namespace ini = platform::ini;

TEST(SettingsPolicyParse, TakesTheTableSettingsOfBothSectionsAndLocksWhatIsInBoth) {
    std::vector<std::string> skipped;
    // Names match regardless of case and are placed in their section by the table, so the text has
    // no Network or General section; CanUpdate's Locked 0 replaces its preset 2, leaving three
    // entries.
    const SettingsPolicy policy = SettingsPolicy::Parse(
        "; the organisation's choices\n"
        "[Preset]\n"
        "ProxyMode = system\n"
        "canupdate=2\n"
        "KrToken=never-from-here\n"
        "[Locked]\n"
        "SelectModelSubId=3\n"
        "CanUpdate=0\n"
        "Colour=blue\n",
        &skipped);
    ASSERT_EQ(policy.entries().size(), 3u);
    const SettingsPolicy::Entry* mode = policy.Find("Network", "ProxyMode");
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->value, "system");
    EXPECT_FALSE(mode->locked);
    const SettingsPolicy::Entry* update = policy.Find("general", "CANUPDATE");
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->value, "0");
    EXPECT_TRUE(update->locked);
    EXPECT_TRUE(policy.Locks("Setting", "SelectModelSubId"));
    EXPECT_FALSE(policy.Locks("Network", "ProxyMode"));
    // Secrets and unknown names are not taken; the log names them.
    EXPECT_EQ(policy.Find("Setting", "KrToken"), nullptr);
    // Both skipped names come back, Colour before KrToken, although the text has them the other
    // way round.
    EXPECT_EQ(skipped, (std::vector<std::string>{"Colour", "KrToken"}));
}

TEST(SettingsPolicyParse, AnOverrideIsTheLockedValueOrAPresetTheUserHasNotReplaced) {
    const SettingsPolicy policy =
        SettingsPolicy::Parse("[Preset]\nProxyMode=none\n[Locked]\nCanUpdate=0\n");
    // The third argument says whether the user has a value of their own: a locked value applies
    // either way, a preset only when false, an unnamed key never.
    EXPECT_EQ(policy.Override("General", "CanUpdate", true), "0");
    EXPECT_EQ(policy.Override("General", "CanUpdate", false), "0");
    EXPECT_EQ(policy.Override("Network", "ProxyMode", false), "none");
    EXPECT_EQ(policy.Override("Network", "ProxyMode", true), std::nullopt);
    EXPECT_EQ(policy.Override("Network", "ProxyAddress", false), std::nullopt);
}

// The spending caps live in the gateway's file, yet the policy names them
// like the settings of Config.ini, and no key of that file stands for them.
TEST(SettingsPolicyParse, TheSpendingCapsAreNamedLikeTheOtherSettings) {
    std::vector<std::string> skipped;
    const SettingsPolicy policy = SettingsPolicy::Parse(
        "[Preset]\nMonthlySpendingCap=200\n[Locked]\ndailyspendingcap=12.5\n", &skipped);
    // Mixed case and a decimal value parse without a skip, though Config.ini has no key for these
    // caps.
    EXPECT_TRUE(skipped.empty());
    ASSERT_EQ(policy.entries().size(), 2u);
    EXPECT_TRUE(policy.Locks(settings::kDailySpendingCap.section, "DailySpendingCap"));
    EXPECT_EQ(policy.Override(settings::kMonthlySpendingCap.section, "MonthlySpendingCap", false),
              "200");
    // The cap is locked only under its own section; the same key under Setting is not.
    EXPECT_FALSE(policy.Locks("Setting", "DailySpendingCap"));
}

TEST(SettingsPolicyLoad, AMissingFileIsNoPolicyAndTheReportSaysSo) {
    const LoadedPolicy loaded = LoadSettingsPolicy("/nonexistent-folder/policy.ini");
    ASSERT_NE(loaded.policy, nullptr);
    EXPECT_TRUE(loaded.policy->empty());
    // A missing file is not an error: the policy is empty, never null, and the report names the
    // path.
    EXPECT_EQ(loaded.report,
              "No organisation policy: /nonexistent-folder/policy.ini does not exist");
}

TEST(SettingsPolicyLoad, AFileOthersCouldHaveWrittenIsIgnoredWithTheReason) {
    // The temporary folder is writable by everybody.
    const test::TempDir dir;
    test::WriteFile(dir / "policy.ini", "[Locked]\nCanUpdate=0\n");
    const LoadedPolicy loaded = LoadSettingsPolicy(dir / "policy.ini");
    ASSERT_NE(loaded.policy, nullptr);
    EXPECT_TRUE(loaded.policy->empty());
    // Only the report's start is fixed; the full text with its reason is printed if the check
    // fails.
    EXPECT_TRUE(loaded.report.starts_with("Organisation policy ignored: ")) << loaded.report;
}

// The settings table's readers and writers with a policy in the context.
class PolicyInContextTest : public ::testing::Test {
  protected:
    // Presets ProxyMode and SelectModelId, locks CanUpdate at 0 and SelectModelSubId at 2; the
    // program folder is never created.
    void SetUp() override {
        fs::create_directories(dir / "data");
        context.data_folder = dir / "data";
        context.program_folder = dir / "program";
        context.policy = std::make_shared<const SettingsPolicy>(SettingsPolicy::Parse(
            "[Preset]\nProxyMode=none\nSelectModelId=4\n[Locked]\nCanUpdate=0\n"
            "SelectModelSubId=2\n"));
    }
    std::string UserFile() const { return dir / "data/Config.ini"; }

    test::TempDir dir;
    AppContext context;
};

TEST_F(PolicyInContextTest, APresetIsADefaultTheUserCanChange) {
    // The user's Config.ini holds nothing yet, so reads return the presets.
    EXPECT_EQ(ReadSetting(context, settings::kProxyMode), "none");
    EXPECT_EQ(ReadSetting(context, settings::kSelectedModel), 4);
    EXPECT_TRUE(WriteSetting(context, settings::kProxyMode, "manual"));
    // Writes over presets succeed, and reads then return the user's values.
    EXPECT_TRUE(WriteSetting(context, settings::kSelectedModel, 1));
    EXPECT_EQ(ReadSetting(context, settings::kProxyMode), "manual");
    EXPECT_EQ(ReadSetting(context, settings::kSelectedModel), 1);
}

TEST_F(PolicyInContextTest, ALockWinsOverTheUserFileAndNoWriterChangesIt) {
    // Whatever put it there (an older version, a restored backup, an
    // editor), the user's own value does not count.
    ASSERT_TRUE(ini::WriteText(UserFile(), "General", "CanUpdate", "2"));
    EXPECT_EQ(ReadSetting(context, settings::kCanUpdate), 0);
    // kSelectedProvider reads the locked 2 with no user value present.
    EXPECT_EQ(ReadSetting(context, settings::kSelectedProvider), 2);
    EXPECT_FALSE(WriteSetting(context, settings::kSelectedProvider, 0));
    // Lower-case section and key still hit the lock, and the refused write leaves no key in the
    // file.
    EXPECT_FALSE(WriteSettingAt(context, UserFile(), SettingsFile::UserConfig, "setting",
                                "selectmodelsubid", "0"));
    EXPECT_FALSE(ini::HasKey(UserFile(), "Setting", "SelectModelSubId"));
    EXPECT_EQ(ReadSettingAt(context, UserFile(), settings::kCanUpdate), 0);
    EXPECT_TRUE(PolicyLocks(context, settings::kCanUpdate));
    EXPECT_FALSE(PolicyLocks(context, settings::kProxyMode));
    // What the policy does not name is written as ever.
    EXPECT_TRUE(WriteSetting(context, settings::kProxyAddress, "proxy:3128"));
    EXPECT_EQ(ReadSetting(context, settings::kProxyAddress), "proxy:3128");
}

TEST_F(PolicyInContextTest, OnlyThePerUserFileFollowsThePolicy) {
    // The program's own files share key names with the per-user one.
    const IntSetting program_setting{SettingsFile::ProgramConfig, "General", "CanUpdate", 1,
                                     SettingOwner::App};
    // Same section and key as the locked per-user setting, yet it reads its default 1, not the
    // locked 0.
    EXPECT_EQ(ReadSetting(context, program_setting), 1);
}

}  // namespace
}  // namespace lumbra::app
