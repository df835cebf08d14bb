// The record of an installation against the disk: what repair finds changed,
// missing or added, and that a record never leads it out of the data folder.

#include "provision/installed_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace lumbra::provision {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;

// Writes the file, making its folders first.
void Put(const std::string& path, std::string_view text) {
    fs::create_directories(fs::path(path).parent_path());
    test::WriteFile(path, text);
}

class InstalledFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Put(data + "/plugin/kestrune", "#!/bin/sh\n");
        Put(data + "/plugin/node_modules/kestrune/server.mjs", "export {};\n");
        ASSERT_TRUE(RecordInstalledFiles(data, "plugin.7z", {"plugin"}));
    }

    // The one bundle's difference, or an empty one when it has none.
    InstalledDifference Difference() const {
        const InstalledCheck check = CheckInstalledFiles(data);
        EXPECT_TRUE(check.recorded);
        return check.differences.empty() ? InstalledDifference{} : check.differences.front();
    }

    TempDir dir;
    const std::string data = dir / "data";
};

TEST_F(InstalledFilesTest, ChangedMissingAndAddedFilesAreFoundButNotTheRuntimesOwnOutput) {
    EXPECT_EQ(CheckInstalledFiles(data).Count(), 0u);
    EXPECT_EQ(CheckInstalledFiles(data).checked, 2u);
    // What the gateway and Python write as they run is no difference.
    Put(data + "/plugin/kestrune.dat", "log\n");
    Put(data + "/plugin/kestrune.previous.dat", "log\n");
    Put(data + "/plugin/node_modules/python/__pycache__/site.cpython-311.pyc", "x");
    EXPECT_EQ(CheckInstalledFiles(data).Count(), 0u);

    Put(data + "/plugin/kestrune", "#!/bin/sh\nexit 9\n");
    fs::remove(data + "/plugin/node_modules/kestrune/server.mjs");
    Put(data + "/plugin/node_modules/kestrune/planted.mjs", "steal();\n");
    const InstalledDifference difference = Difference();
    EXPECT_EQ(difference.changed, std::vector<std::string>{"plugin/kestrune"});
    EXPECT_EQ(difference.missing,
              std::vector<std::string>{"plugin/node_modules/kestrune/server.mjs"});
    EXPECT_EQ(difference.added,
              std::vector<std::string>{"plugin/node_modules/kestrune/planted.mjs"});
    EXPECT_EQ(CheckInstalledFiles(data).Count(), 3u);
}

TEST_F(InstalledFilesTest, ARecordLeadingOutOfTheDataFolderIsNotFollowed) {
    // A file beside the data folder, and a record rewritten to name it (and
    // to walk the folder above) as though they were the bundle's.
    Put(dir / "secret.txt", "not the bundle's\n");
    const std::string record_file = InstalledRecordFile(data, "plugin.7z");
    std::string record = ReadFile(record_file);
    const std::string zeros(64, '0');
    record.replace(
        record.find("\"files\":{") + 9, 0,
        "\"../secret.txt\":\"" + zeros + "\",\"" + (dir / "secret.txt") + "\":\"" + zeros + "\",");
    record.replace(record.find("\"folders\":[") + 11, 0, "\"..\",");
    Put(record_file, record);

    const InstalledCheck check = CheckInstalledFiles(data);
    EXPECT_EQ(check.Count(), 0u) << "a path outside the data folder was looked at";
}

}  // namespace
}  // namespace lumbra::provision
