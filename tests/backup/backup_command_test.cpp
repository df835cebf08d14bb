// The real Corvane's /backup and /restore in a home folder of the test's
// own: exit codes, the reason on stderr, and a data folder that a refused
// backup leaves exactly as it was.

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "backup/backup_command.h"
#include "backup/backup_format.h"
#include "backup/digest.h"
#include "backup_fixture.h"
#include "corvane_command.h"
#include "profiles/profile_list.h"

namespace lumbra::backup {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

// Builds the manifest text for WriteArchive: the given format and product, fixed version and
// created values, and one item per entry with its name, byte count and SHA-256 hex, in the order
// given. Size and hash are computed from the same bytes the archive will hold, so an archive built
// from it passes any size or hash check. Each refusal it provokes therefore comes from the entry
// names, the format or the product alone.
std::string ManifestFor(const std::vector<std::pair<std::string, std::string>>& entries, int format,
                        const std::string& product) {
    Json::Value manifest(Json::objectValue);
    manifest["format"] = format;
    manifest["product"] = product;
    manifest["version"] = "9.0.0.0";
    manifest["created"] = "2030-01-01T00:00:00Z";
    manifest["secrets"] = "left out";
    for (const auto& [name, bytes] : entries) {
        Json::Value item(Json::objectValue);
        item["name"] = name;
        // The size_t count is cast to Json::UInt64 so it picks one of jsoncpp's fixed-width
        // integer constructors.
        item["size"] = static_cast<Json::UInt64>(bytes.size());
        item["sha256"] = Sha256Hex(bytes);
        manifest["entries"].append(item);
    }
    return Json::writeString(Json::StreamWriterBuilder(), manifest);
}

// A well-formed archive of the given entries and a manifest naming them
// with their true hashes.
void WriteArchive(const std::string& file,
                  const std::vector<std::pair<std::string, std::string>>& entries,
                  int format = kFormatVersion, const std::string& product = kProductTag) {
    const std::string manifest = ManifestFor(entries, format, product);
    int error = 0;
    // ZIP_TRUNCATE replaces whatever is already at the path, which matters because every bad case
    // in the loop below writes to the same bad.lkbackup.
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    auto add = [&](const std::string& name, const std::string& bytes) {
        // With a last argument of 0, libzip neither copies nor frees the buffer and reads it only
        // at zip_close. Both the local manifest and the caller's entry strings must therefore
        // outlive that call, which they do here.
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
    };
    // The manifest goes in first, ahead of the entries it names.
    add(kManifestEntry, manifest);
    for (const auto& [name, bytes] : entries) {
        add(name, bytes);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// Two homes side by side under one temporary folder: home_ holds a deployed setup, and fresh_home_
// holds only an empty data folder. Each data path is the home plus .local/share/LumbraKestrune,
// where the binary run by RunCorvane with that HOME is expected to find it. outputs_ sits outside
// both homes, so the captured stdout and stderr never show up in a tree snapshot.
class BackupCommandTest : public ::testing::Test {
  protected:
    test::TempDir temp_;
    std::string home_ = temp_ / "home";
    std::string data_ = home_ + "/.local/share/LumbraKestrune";
    std::string fresh_home_ = temp_ / "fresh";
    std::string fresh_data_ = fresh_home_ + "/.local/share/LumbraKestrune";
    std::string outputs_ = temp_ / "outputs";
    // Holds the usage record open for the whole test, so every backup is taken from a record that
    // is still in use.
    std::unique_ptr<test::LiveUsageDatabase> live_;

    void SetUp() override {
        fs::create_directories(outputs_);
        // As the program's first start leaves it: the data folder, empty.
        fs::create_directories(fresh_data_);
        // Four usage rows, the count each restore is checked against.
        MakeDeployedSetup(data_, 4, &live_);
        // One passphrase file, trailing newline included, serves both the backup and the restore.
        test::WriteFile(temp_ / "passphrase", "a long passphrase\n");
    }
};

TEST_F(BackupCommandTest, BackupAndRestoreFromTheCommandLine) {
    const std::string file = temp_ / "setup.lkbackup";
    const CommandRun backed =
        RunCorvane(home_, {"/backup", file, "/passphrase-file", temp_ / "passphrase"}, outputs_);
    ASSERT_EQ(backed.code, 0) << backed.err;
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Masking with 0777 drops the file-type bits, leaving owner read and write as the only
    // expected permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string bytes = test::ReadFile(file);
    // Searching the raw archive bytes for the key and the token shows that neither is stored in
    // clear.
    EXPECT_EQ(bytes.find(kApiKey), std::string::npos);
    EXPECT_EQ(bytes.find(kToken), std::string::npos);

    const CommandRun restored = RunCorvane(
        fresh_home_, {"/restore", file, "/passphrase-file", temp_ / "passphrase"}, outputs_);
    ASSERT_EQ(restored.code, 0) << restored.err;
    EXPECT_NE(restored.out.find("Restored"), std::string::npos) << restored.out;
    EXPECT_EQ(test::ReadFile(fresh_data_ + "/.kestrune/conversations/c1.json"),
              test::ReadFile(data_ + "/.kestrune/conversations/c1.json"));
    EXPECT_EQ(test::CountCalls(fresh_data_ + "/.kestrune/usage.db"), 4);
    const auto secrets =
        profiles::OpenProfileSecrets(profiles::PathsOf(fresh_data_, profiles::kFirstProfileId));
    EXPECT_EQ(secrets.Read(kKeyName), kApiKey);
    EXPECT_EQ(secrets.Read(app::kGatewayTokenSecret), kToken);
}

TEST_F(BackupCommandTest, WithoutThePassphraseTheRestoreSaysTheKeysAreAskedForFirst) {
    const std::string file = temp_ / "setup.lkbackup";
    ASSERT_EQ(
        RunCorvane(home_, {"/backup", file, "/passphrase-file", temp_ / "passphrase"}, outputs_)
            .code,
        0);
    // No passphrase file is given, yet the restore still has to exit with 0.
    const CommandRun restored = RunCorvane(fresh_home_, {"/restore", file}, outputs_);
    ASSERT_EQ(restored.code, 0) << restored.err;
    const std::size_t said = restored.out.find("asked for again");
    ASSERT_NE(said, std::string::npos) << restored.out;
    // The warning about the keys must come before the success line in stdout.
    EXPECT_LT(said, restored.out.find("Restored"));
    const auto secrets =
        profiles::OpenProfileSecrets(profiles::PathsOf(fresh_data_, profiles::kFirstProfileId));
    // Without the passphrase the key is not restored, while the conversations still are.
    EXPECT_TRUE(secrets.Read(kKeyName).empty());
    EXPECT_EQ(test::ReadFile(fresh_data_ + "/.kestrune/conversations/c2.json"),
              test::ReadFile(data_ + "/.kestrune/conversations/c2.json"));
}

TEST_F(BackupCommandTest, BadFilesAreRefusedAndNothingChanges) {
    const std::string good = temp_ / "good.lkbackup";
    // Backed up without a passphrase; its bytes are the raw material for the damaged cases.
    ASSERT_EQ(RunCorvane(home_, {"/backup", good}, outputs_).code, 0);
    const std::string bytes = test::ReadFile(good);
    const std::string settings = "[Setting]\nAgent=x\n";

    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"one byte changed",
         [&](const std::string& file) {
             std::string changed = bytes;
             // Flips one bit of the middle byte. Its expected reason is the empty string, which
             // find matches at position 0, so this case only requires the word refused and an
             // untouched tree.
             changed[changed.size() / 2] ^= 0x20;
             test::WriteFile(file, changed);
         },
         ""},
        {"truncated",
         [&](const std::string& file) {
             // Dropping the last 40 bytes removes the zip's end-of-central-directory record, at
             // least 22 bytes at the end, so the file no longer opens as a zip.
             test::WriteFile(file, bytes.substr(0, bytes.size() - 40));
         },
         "not a backup"},
        {"an entry leaving the profile",
         [&](const std::string& file) {
             // The entry name climbs out of gateway/ with two .. steps.
             WriteArchive(file, {{kSettingsEntry, settings}, {"gateway/../../evil", "x"}});
         },
         "not allowed"},
        {"an absolute entry",
         [&](const std::string& file) {
             WriteArchive(file, {{kSettingsEntry, settings}, {"/tmp/evil", "x"}});
         },
         "not allowed"},
        {"a newer format",
         [&](const std::string& file) {
             WriteArchive(file, {{kSettingsEntry, settings}}, kFormatVersion + 1);
         },
         "newer version"},
        {"another product's archive",
         [&](const std::string& file) {
             WriteArchive(file, {{kSettingsEntry, settings}}, kFormatVersion, "SomethingElse");
         },
         "another product"},
        {"not a zip at all",
         [&](const std::string& file) { test::WriteFile(file, "just some text\n"); },
         "not a backup"},
    };
    // Every case runs against the used home and the fresh one, since a refusal must leave either
    // kind untouched.
    for (const std::string& home : {home_, fresh_home_}) {
        const std::string data = home == home_ ? data_ : fresh_data_;
        for (const Case& test_case : cases) {
            SCOPED_TRACE(std::string(test_case.name) + " into " + home);
            const std::string file = temp_ / "bad.lkbackup";
            test_case.make(file);
            // Snapshot of every file under the home with its content, compared after the run to
            // show nothing was written, removed or changed.
            const auto before = TreeOf(home);
            const CommandRun run = RunCorvane(home, {"/restore", file}, outputs_);
            EXPECT_NE(run.code, 0);
            EXPECT_NE(run.err.find("refused"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(test_case.reason), std::string::npos) << run.err;
            EXPECT_EQ(TreeOf(home), before);
            // No profiles folder may appear after a refusal, not even in the used data folder,
            // where an accepted restore would add a new profile.
            EXPECT_FALSE(fs::exists(data + "/profiles"));
        }
    }
}

TEST_F(BackupCommandTest, UsageMistakesAndMissingFilesFailWithTheReason) {
    struct Case {
        std::vector<std::string> arguments;
        int code;
        const char* reason;
    };
    // A missing file argument is a usage error with its own exit code. The missing backup, the
    // missing passphrase file and an output folder that does not exist are failures of the run,
    // each with its own words on stderr.
    const std::vector<Case> cases = {
        {{"/backup"}, kExitUsage, "needs a file"},
        {{"/restore", temp_ / "none.lkbackup"}, kExitFailed, "cannot be read"},
        {{"/backup", temp_ / "x.lkbackup", "/passphrase-file", temp_ / "none"},
         kExitFailed,
         "passphrase file"},
        {{"/backup", temp_ / "no-folder/x.lkbackup"}, kExitFailed, "cannot be written"},
    };
    for (const Case& test_case : cases) {
        const CommandRun run = RunCorvane(home_, test_case.arguments, outputs_);
        // The reason is streamed so that a wrong exit code names the case that gave it.
        EXPECT_EQ(run.code, test_case.code) << test_case.reason;
        EXPECT_NE(run.err.find(test_case.reason), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace lumbra::backup
