// Backups written and read back with the real libraries: what a backup
// holds and what it never holds, restores into a fresh and into a used data
// folder, and the refusal of every kind of bad file before anything is
// written.

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>

#include "app/app_context.h"
#include "app/settings_policy.h"
#include "backup/backup_format.h"
#include "backup/backup_reader.h"
#include "backup/backup_restore.h"
#include "backup/backup_writer.h"
#include "backup/digest.h"
#include "backup/secret_seal.h"
#include "backup_fixture.h"
#include "config/json_text.h"
#include "platform/ini_file.h"
#include "profiles/profile_list.h"

namespace lumbra::backup {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

// Calls the backup library directly rather than the binary. source_ is the data folder itself,
// fresh_ is an unused one, and the file name makes ProfileNameOf yield Work setup.
class BackupTest : public ::testing::Test {
  protected:
    test::ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", std::string()};
    test::ScopedEnv no_runtime_{"XDG_RUNTIME_DIR", std::nullopt};
    test::TempDir temp_;
    std::string source_ = temp_ / "source";
    std::string fresh_ = temp_ / "fresh";
    std::string file_ = temp_ / "Work setup.lkbackup";
    std::unique_ptr<test::LiveUsageDatabase> live_;

    void SetUp() override {
        // Seven usage rows, checked after each restore.
        MakeDeployedSetup(source_, 7, &live_);
        fs::create_directories(temp_ / "scratch");
        // A scratch folder with owner-only permissions, handed to every backup request.
        fs::permissions(temp_ / "scratch", fs::perms::owner_all);
    }

    // Backs up the first profile of source_ into file_. The secrets go into the request only when
    // a passphrase is given, so a backup without one never receives them. The product version set
    // here comes back as the verified version.
    BackupOutcome Write(std::optional<std::string> passphrase) {
        BackupRequest request;
        request.profile = profiles::PathsOf(source_, profiles::kFirstProfileId);
        request.product_version = "1.0.5.0";
        if (passphrase) {
            request.secrets = SetupSecrets();
        }
        // Moved only after the has-value check above, which still needs it.
        request.passphrase = std::move(passphrase);
        request.scratch_folder = temp_ / "scratch";
        return WriteBackup(request, file_);
    }
};

TEST_F(BackupTest, RestoreWithThePassphraseBringsTheWholeSetupBack) {
    const BackupOutcome written = Write("correct horse battery");
    ASSERT_TRUE(written.written) << written.problem;
    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    // Owner read and write only, with the file-type bits masked off.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const VerifiedBackup verified = ReadBackup(file_, "correct horse battery");
    ASSERT_TRUE(verified.ok()) << verified.problem;
    EXPECT_EQ(verified.version, "1.0.5.0");
    // With the right passphrase the sealed keys opened, so none has to be asked for.
    EXPECT_FALSE(verified.keys_needed());
    const RestoreOutcome restored = RestoreBackup(fresh_, verified, ProfileNameOf(file_));
    ASSERT_TRUE(restored.restored) << restored.problem;
    // fresh_ had no profile, so this one becomes the first.
    EXPECT_TRUE(restored.first_profile);
    EXPECT_EQ(restored.profile_name, "Work setup");

    const profiles::ProfilePaths first = profiles::PathsOf(fresh_, profiles::kFirstProfileId);
    // Each file in the new first profile's state folder must match the source's .kestrune folder
    // byte for byte.
    for (const char* name : {"conversations/c1.json", "conversations/c2.json",
                             "workspace/AGENTS.md", "kestrune.json"}) {
        EXPECT_EQ(test::ReadFile(first.state_folder + "/" + name),
                  test::ReadFile(source_ + "/.kestrune/" + name))
            << name;
    }
    // The rows still only in the live record's write-ahead log came along.
    EXPECT_EQ(test::CountCalls(first.state_folder + "/usage.db"), 7);
    EXPECT_EQ(platform::ini::ReadText(first.settings_file, "Setting", "Agent", "", 100),
              "writer.zip");
    // The language is this machine's own, not the backup's.
    EXPECT_FALSE(platform::ini::HasKey(first.settings_file, "Setting", "LCID"));
    const app::SecretStore secrets = profiles::OpenProfileSecrets(first);
    EXPECT_EQ(secrets.Read(kKeyName), kApiKey);
    EXPECT_EQ(secrets.Read(app::kGatewayTokenSecret), kToken);
}

// A spending cap the organisation locks is the restored file's, whatever
// the backup held; everything else in the file is the backup's.
TEST_F(BackupTest, ARestoredGatewayFileHasTheLockedSpendingCap) {
    // Backed up before the policy exists, so only the restore sees the lock.
    ASSERT_TRUE(Write(std::nullopt).written);
    app::App().policy = std::make_shared<const app::SettingsPolicy>(
        app::SettingsPolicy::Parse("[Locked]\nDailySpendingCap=20\n"));
    const VerifiedBackup verified = ReadBackup(file_, std::nullopt);
    ASSERT_TRUE(verified.ok()) << verified.problem;
    const RestoreOutcome restored = RestoreBackup(fresh_, verified, "x");
    // Cleared before the assertion below, so a failing assertion cannot leave the policy in place
    // for later tests.
    app::App().policy.reset();
    ASSERT_TRUE(restored.restored) << restored.problem;
    const auto read = [](const std::string& file) {
        // Text that does not parse becomes a null value, which then fails the comparisons below.
        return config::ParseJsonText(test::ReadFile(file)).value_or(Json::Value());
    };
    const Json::Value restored_file =
        read(profiles::PathsOf(fresh_, profiles::kFirstProfileId).ConfigFile());
    Json::Value backed_up = read(source_ + "/.kestrune/kestrune.json");
    EXPECT_EQ(restored_file["usage"]["dailyCap"].asDouble(), 20.0);
    ASSERT_TRUE(backed_up.isObject());
    // Setting the expected cap on the backed-up copy lets the whole-file comparison show that the
    // cap is the only value the restore changed.
    backed_up["usage"]["dailyCap"] = 20.0;
    EXPECT_EQ(restored_file, backed_up);
}

TEST_F(BackupTest, WithoutAPassphraseTheKeysStayOutAndAreAskedForAgain) {
    ASSERT_TRUE(Write(std::nullopt).written);
    const VerifiedBackup verified = ReadBackup(file_, std::nullopt);
    ASSERT_TRUE(verified.ok()) << verified.problem;
    // A backup made without a passphrase holds no sealed secrets at all.
    EXPECT_FALSE(verified.secrets_sealed);
    EXPECT_TRUE(verified.keys_needed());
    const RestoreOutcome restored = RestoreBackup(fresh_, verified, "x");
    ASSERT_TRUE(restored.restored);
    EXPECT_TRUE(restored.keys_needed);
    const app::SecretStore secrets =
        profiles::OpenProfileSecrets(profiles::PathsOf(fresh_, profiles::kFirstProfileId));
    EXPECT_TRUE(secrets.Read(kKeyName).empty());
    // The usage rows are restored even though the keys are not.
    EXPECT_EQ(test::CountCalls(fresh_ + "/.kestrune/usage.db"), 7);
}

TEST_F(BackupTest, TheFileHoldsNoSecretInClear) {
    // Both with and without a passphrase, neither secret may appear in the file.
    for (const std::optional<std::string>& passphrase :
         {std::optional<std::string>(), std::optional<std::string>("pass phrase")}) {
        ASSERT_TRUE(Write(passphrase).written);
        const std::string bytes = test::ReadFile(file_);
        EXPECT_EQ(bytes.find(kApiKey), std::string::npos);
        EXPECT_EQ(bytes.find(kToken), std::string::npos);
        // Nor compressed out of sight: the entries themselves, unpacked.
        const VerifiedBackup verified = ReadBackup(file_, std::nullopt);
        // Reading without the passphrase still verifies for the sealed file too, so the unpacked
        // entries of both files can be searched.
        ASSERT_TRUE(verified.ok());
        for (const auto& [name, content] : verified.gateway_files) {
            EXPECT_EQ(content.find(kApiKey), std::string::npos) << name;
            EXPECT_EQ(content.find(kToken), std::string::npos) << name;
        }
        EXPECT_EQ(verified.settings.find(kApiKey), std::string::npos);
    }
}

TEST_F(BackupTest, AWrongPassphraseIsRefused) {
    ASSERT_TRUE(Write("right one").written);
    const VerifiedBackup verified = ReadBackup(file_, "wrong one");
    // A wrong passphrase is its own refusal, and its message names the passphrase.
    EXPECT_EQ(verified.refusal, Refusal::kWrongPassphrase);
    EXPECT_NE(verified.problem.find("passphrase"), std::string::npos);
}

TEST_F(BackupTest, IntoAUsedDataFolderItBecomesANewProfile) {
    ASSERT_TRUE(Write("p").written);
    const VerifiedBackup verified = ReadBackup(file_, "p");
    ASSERT_TRUE(verified.ok());
    // Snapshot of the first profile's state before restoring into the same data folder.
    const auto before = TreeOf(source_ + "/.kestrune");
    const RestoreOutcome restored = RestoreBackup(source_, verified, "Work setup");
    ASSERT_TRUE(restored.restored) << restored.problem;
    EXPECT_FALSE(restored.first_profile);
    // Nothing of the first profile was touched.
    EXPECT_EQ(TreeOf(source_ + "/.kestrune"), before);
    // The new profile's own paths, found through the id the restore reports.
    const profiles::ProfilePaths paths = profiles::PathsOf(source_, restored.profile_id);
    EXPECT_EQ(test::ReadFile(paths.state_folder + "/conversations/c2.json"),
              test::ReadFile(source_ + "/.kestrune/conversations/c2.json"));
    EXPECT_EQ(profiles::OpenProfileSecrets(paths).Read(kKeyName), kApiKey);
    EXPECT_EQ(profiles::FindProfile(source_, restored.profile_id)->name, "Work setup");
    // A second restore of the same file is a third profile, not an overwrite.
    const RestoreOutcome again = RestoreBackup(source_, verified, "Work setup");
    ASSERT_TRUE(again.restored);
    EXPECT_NE(again.profile_id, restored.profile_id);
    // The second restore gets the same name with a (2) suffix.
    EXPECT_EQ(again.profile_name, "Work setup (2)");
}

// Accepted names are manifest.json, settings.ini and paths under gateway/. A .. is refused only as
// a whole path step, so gateway/..x passes while gateway/../x and gateway/x/.. do not. Empty
// names, absolute paths, empty or . steps, a trailing slash, a backslash, and names outside those
// prefixes such as other/x or Config.ini are refused.
TEST(BackupNames, EntryNamesThatCouldLeaveTheProfileAreRefused) {
    for (const char* good : {"manifest.json", "settings.ini", "gateway/kestrune.json",
                             "gateway/workspace/a b/c.md", "gateway/..x"}) {
        EXPECT_TRUE(ValidEntryName(good)) << good;
    }
    for (const char* bad :
         {"", "/etc/passwd", "gateway/../x", "gateway/", "gateway//x", "gateway/./x",
          "gateway/a\\b", "other/x", "../gateway/x", "gateway/x/..", "Config.ini"}) {
        EXPECT_FALSE(ValidEntryName(bad)) << bad;
    }
}

TEST(SecretSeal, OpensOnlyWithItsPassphraseAndOnlyUnchanged) {
    const auto sealed = Seal("{\"K\":\"v\"}", "phrase");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(Unseal(*sealed, "phrase").plain, "{\"K\":\"v\"}");
    EXPECT_EQ(Unseal(*sealed, "phrasE").failure, OpenFailure::kWrongPassphrase);
    std::string changed = *sealed;
    // A changed last byte fails with the same result as a wrong passphrase, while a seal cut to 20
    // bytes is reported as damaged.
    changed.back() ^= 1;
    EXPECT_EQ(Unseal(changed, "phrase").failure, OpenFailure::kWrongPassphrase);
    EXPECT_EQ(Unseal(sealed->substr(0, 20), "phrase").failure, OpenFailure::kDamaged);
}

}  // namespace
}  // namespace lumbra::backup
