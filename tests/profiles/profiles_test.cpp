// Profiles in a real data folder: their paths, the list, the shared choice
// of the profile in use, duplicates with a live usage record, deletion
// rules and the switch's order of steps.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/secret_store.h"
#include "platform/ini_file.h"
#include "profiles/profile_list.h"
#include "profiles/profile_paths.h"
#include "profiles/profile_secrets.h"
#include "profiles/profile_switch.h"
#include "profiles/setup_settings.h"
#include "support/temp_dir.h"
#include "support/usage_database.h"

namespace lumbra::profiles {
namespace {

namespace fs = std::filesystem;

// Every test gets a fresh temporary data folder that holds only the first profile's state and
// workspace folders. The environment guards are declared before the folder, so they are set before
// anything in the test runs.
class ProfilesTest : public ::testing::Test {
  protected:
    // No session bus: the secrets stay in the profiles' own settings files.
    test::ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", std::string()};
    // Unlike the bus address, which is given an empty string, the runtime folder variable is given
    // no value at all.
    test::ScopedEnv no_runtime_{"XDG_RUNTIME_DIR", std::nullopt};
    test::TempDir temp_;
    // This is built from temp_, which must stay declared above it because members are initialised
    // in declaration order.
    std::string data_ = temp_ / "data";

    // This is the first profile's state folder, as the paths test expects, with its workspace
    // inside, so the first profile exists on disk before any test starts.
    void SetUp() override { fs::create_directories(data_ + "/.kestrune/workspace"); }
};

// The first profile, asked for by an empty id or by kFirstProfileId, sits at the data folder's
// root and has an empty keyring name. Any other profile sits under profiles/<id> and uses its id
// as its keyring name.
TEST_F(ProfilesTest, PathsKeepTheFirstProfileWhereItAlwaysWas) {
    const ProfilePaths first = PathsOf(data_, "");
    EXPECT_EQ(first.id, kFirstProfileId);
    EXPECT_EQ(first.state_folder, data_ + "/.kestrune");
    EXPECT_EQ(first.settings_file, data_ + "/Config.ini");
    EXPECT_EQ(first.ConfigFile(), data_ + "/.kestrune/kestrune.json");
    EXPECT_TRUE(first.keyring_profile.empty());
    EXPECT_EQ(PathsOf(data_, kFirstProfileId).root, data_);

    const ProfilePaths other = PathsOf(data_, "p1a2b");
    EXPECT_EQ(other.root, data_ + "/profiles/p1a2b");
    EXPECT_EQ(other.state_folder, data_ + "/profiles/p1a2b/.kestrune");
    EXPECT_EQ(other.settings_file, data_ + "/profiles/p1a2b/Config.ini");
    EXPECT_EQ(other.keyring_profile, "p1a2b");

    // Each of these ids climbs out of the folder, holds a slash or a space, uses upper case or is
    // absolute, and each one yields paths with an empty root.
    for (const char* bad : {"..", "../x", "a/b", "P1", "p 1", "/abs"}) {
        EXPECT_TRUE(PathsOf(data_, bad).root.empty()) << bad;
    }
}

// The choice is read back from the data folder on every call. With no choice made, the first
// profile's id comes back.
TEST_F(ProfilesTest, TheActiveProfileIsASharedSettingAndFallsBackToTheFirst) {
    EXPECT_EQ(ActiveProfileId(data_), kFirstProfileId);
    const auto made = CreateProfile(data_, "Work");
    ASSERT_TRUE(made);
    // CreateProfile makes the new profile's workspace folder at once, not on first use.
    EXPECT_TRUE(fs::is_directory(PathsOf(data_, made->id).WorkspaceFolder()));
    ASSERT_TRUE(SetActiveProfile(data_, made->id));
    EXPECT_EQ(ActiveProfileId(data_), made->id);
    EXPECT_EQ(ActiveStateFolder(data_), data_ + "/profiles/" + made->id + "/.kestrune");
    // A profile whose folder went away is not used.
    fs::remove_all(PathsOf(data_, made->id).root);
    EXPECT_EQ(ActiveProfileId(data_), kFirstProfileId);
}

// "Home" is already taken when the second name is asked for, so UniqueProfileName gives "Home
// (2)". The list is expected to show the first profile first, then the others in the order they
// were made.
TEST_F(ProfilesTest, ListRenameAndUniqueNames) {
    const auto a = CreateProfile(data_, "Home");
    const auto b = CreateProfile(data_, UniqueProfileName(data_, "Home"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->name, "Home (2)");
    ASSERT_TRUE(NameProfile(data_, kFirstProfileId, "Original"));
    ASSERT_TRUE(NameProfile(data_, a->id, "Renamed"));
    // An empty name is refused and "Renamed" stays, as list[1] shows below.
    EXPECT_FALSE(NameProfile(data_, a->id, ""));
    const auto list = ListProfiles(data_);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, kFirstProfileId);
    EXPECT_EQ(list[0].name, "Original");
    EXPECT_EQ(list[1].name, "Renamed");
    EXPECT_EQ(list[2].name, "Home (2)");
}

// Only the model choice, the agent, the model sections and the [Doubao] section are kept. The
// locale, token, API key, proxy section and active-profile key are all dropped.
TEST_F(ProfilesTest, SetupSettingsLeaveSharedSettingsAndSecretsOut) {
    test::WriteFile(data_ + "/Config.ini",
                    "[Setting]\nLCID=1025\nSelectModelSubId=3\nSelectModelId=1\nAgent=writer.zip\n"
                    "KrToken=tok-123\nDEMO_API_KEY=sk-abc\nActiveProfile=\n"
                    "[Network]\nProxyMode=manual\n[Model]\ncount=1\n[Model_0]\nsub=3\nid=my-model\n"
                    "[Doubao]\nFast=ep-1\n");
    const std::string text = SetupSettingsText(ReadSetupSettings(data_ + "/Config.ini"));
    for (const char* kept : {"SelectModelSubId=3", "SelectModelId=1", "Agent=writer.zip", "count=1",
                             "id=my-model", "Fast=ep-1"}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    }
    // Both the key names and their values are searched for, so neither a key nor its value can
    // slip through.
    for (const char* left :
         {"LCID", "KrToken", "tok-123", "sk-abc", "ProxyMode", "ActiveProfile"}) {
        EXPECT_EQ(text.find(left), std::string::npos) << left;
    }
    // Parsing filters too: a text cannot bring shared settings in.
    EXPECT_TRUE(ParseSetupSettings("[Setting]\nLCID=1\nKrToken=x\n").empty());
}

// The first profile's config, conversations, workspace, setup settings and the named secret all
// reach the copy, but gateway.record does not. The copy's state folder is left open to its owner
// only.
TEST_F(ProfilesTest, DuplicateCopiesTheWholeSetupWithALiveUsageRecord) {
    const ProfilePaths first = PathsOf(data_, kFirstProfileId);
    test::WriteFile(first.ConfigFile(), "{\"gateway\":{\"port\":18789}}");
    fs::create_directories(first.state_folder + "/conversations");
    test::WriteFile(first.state_folder + "/conversations/c1.json", "{\"id\":\"c1\"}");
    test::WriteFile(first.WorkspaceFolder() + "/AGENTS.md", "be kind");
    test::WriteFile(first.state_folder + "/gateway.record", "123");
    test::WriteFile(data_ + "/Config.ini", "[Setting]\nLCID=1025\nSelectModelSubId=2\n");
    OpenProfileSecrets(first).Write("DEMO_API_KEY", "sk-first");
    // This stays open to the end of the test, so the copy is made while the usage database holds 5
    // calls and is still in use.
    const test::LiveUsageDatabase usage(first.state_folder + "/usage.db", 5);

    std::string problem;
    // Only the listed secret keys are carried over. On failure, problem holds the reason, which
    // the assertion prints.
    const auto copy = DuplicateProfile(data_, kFirstProfileId, "Copy", {"DEMO_API_KEY"}, &problem);
    ASSERT_TRUE(copy) << problem;
    const ProfilePaths paths = PathsOf(data_, copy->id);
    EXPECT_EQ(test::ReadFile(paths.ConfigFile()), "{\"gateway\":{\"port\":18789}}");
    EXPECT_EQ(test::ReadFile(paths.state_folder + "/conversations/c1.json"), "{\"id\":\"c1\"}");
    EXPECT_EQ(test::ReadFile(paths.WorkspaceFolder() + "/AGENTS.md"), "be kind");
    EXPECT_FALSE(fs::exists(paths.state_folder + "/gateway.record"));
    EXPECT_EQ(test::CountCalls(paths.state_folder + "/usage.db"), 5);
    // With no -wal file beside the copy, the 5 calls counted above are all in the copied database
    // file itself.
    EXPECT_FALSE(fs::exists(paths.state_folder + "/usage.db-wal"));
    EXPECT_EQ(platform::ini::ReadInt(paths.settings_file, "Setting", "SelectModelSubId", 0), 2);
    EXPECT_FALSE(platform::ini::HasKey(paths.settings_file, "Setting", "LCID"));
    EXPECT_EQ(OpenProfileSecrets(paths).Read("DEMO_API_KEY"), "sk-first");
    // Masking with perms::all drops the special bits, so the test compares rwx for the owner and
    // nothing for group or others.
    EXPECT_EQ(fs::status(paths.state_folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

// The same key written to two profiles keeps a separate value in each.
TEST_F(ProfilesTest, SecretsArePerProfile) {
    const auto other = CreateProfile(data_, "Other");
    ASSERT_TRUE(other);
    const app::SecretStore first = OpenProfileSecrets(PathsOf(data_, kFirstProfileId));
    const app::SecretStore second = OpenProfileSecrets(PathsOf(data_, other->id));
    ASSERT_TRUE(first.Write("DEMO_API_KEY", "one"));
    ASSERT_TRUE(second.Write("DEMO_API_KEY", "two"));
    EXPECT_EQ(first.Read("DEMO_API_KEY"), "one");
    EXPECT_EQ(second.Read("DEMO_API_KEY"), "two");
}

// The active profile, the first profile and an unknown id each get their own refusal, and a stays
// on disk. Deleting b removes its whole root, and FindProfile no longer finds it.
TEST_F(ProfilesTest, DeleteRefusesTheActiveAndTheFirstProfile) {
    const auto a = CreateProfile(data_, "A");
    const auto b = CreateProfile(data_, "B");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(SetActiveProfile(data_, a->id));
    EXPECT_EQ(DeleteProfile(data_, a->id, {}), DeleteOutcome::kActive);
    EXPECT_EQ(DeleteProfile(data_, kFirstProfileId, {}), DeleteOutcome::kFirst);
    EXPECT_EQ(DeleteProfile(data_, "pnone", {}), DeleteOutcome::kUnknown);
    OpenProfileSecrets(PathsOf(data_, b->id)).Write("DEMO_API_KEY", "gone");
    EXPECT_EQ(DeleteProfile(data_, b->id, {"DEMO_API_KEY"}), DeleteOutcome::kDeleted);
    EXPECT_FALSE(fs::exists(PathsOf(data_, b->id).root));
    EXPECT_FALSE(FindProfile(data_, b->id));
    EXPECT_TRUE(fs::exists(PathsOf(data_, a->id).root));
}

// The stop callback still sees the old profile as active, while start sees the new one. So
// SwitchProfile records the choice between stopping and starting the gateway.
TEST_F(ProfilesTest, SwitchStopsPointsAndStartsInThatOrder) {
    const auto other = CreateProfile(data_, "Other");
    ASSERT_TRUE(other);
    std::vector<std::string> steps;
    const GatewayControl gateway{
        [&] { steps.push_back("stop:" + ActiveProfileId(data_)); },
        [&] {
            steps.push_back("start:" + ActiveProfileId(data_));
            return true;
        },
    };
    EXPECT_EQ(SwitchProfile(data_, other->id, gateway), SwitchOutcome::kSwitched);
    EXPECT_EQ(steps, (std::vector<std::string>{std::string("stop:") + kFirstProfileId,
                                               "start:" + other->id}));
    steps.clear();
    // Switching to the profile already in use, or to an unknown id, calls neither callback and
    // leaves the choice unchanged.
    EXPECT_EQ(SwitchProfile(data_, other->id, gateway), SwitchOutcome::kAlreadyActive);
    EXPECT_EQ(SwitchProfile(data_, "pnone", gateway), SwitchOutcome::kUnknown);
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(ActiveProfileId(data_), other->id);
}

}  // namespace
}  // namespace lumbra::profiles
