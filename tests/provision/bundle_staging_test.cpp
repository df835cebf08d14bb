// Installing a bundle through a staging folder: the data folder holds either
// the previous installation or the whole new one, never a mix.

#include "provision/bundle_staging.h"

#include <fcntl.h>
#include <sys/file.h>

#include "archive_test_fixture.h"
#include "platform/unique_fd.h"

namespace lumbra::provision::test {
namespace {

// Before each test the data folder "out" holds a previous installation under plugin/ plus
// Config.ini and .kestrune, which no bundle should touch.
class BundleStagingTest : public ArchiveTest {
  protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        // The previous installation and what else the data folder holds.
        Write(dir / "out/plugin/node_modules/kestrune/kestrune.mjs", "old");
        Write(dir / "out/plugin/old-only.txt", "old");
        Write(dir / "out/Config.ini", "[Setting]\n");
        Write(dir / "out/.kestrune/kestrune.json", "{}");
    }
    // Creates missing parent folders first, since WriteFile is given deep paths.
    static void Write(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        WriteFile(path, text);
    }
    // A bundle with new plugin/ files and, optionally, Edge/.
    std::string NewBundle(bool edge) {
        Write(dir / "src/plugin/node_modules/kestrune/kestrune.mjs", "new");
        Write(dir / "src/plugin/bin/tool", "tool");
        if (edge) {
            Write(dir / "src/Edge/msedge.dll", "engine");
        }
        return Pack(dir / "src", "bundle.7z");
    }
    // Installs through ExtractBundleStaged, limited to the folders FoldersOwnedBy returns for
    // bundle_name. The default, plugin2.7z, owns both plugin and Edge, per the cases below. Stdout
    // is captured and discarded.
    int Install(RecordingHost& host, const std::string& archive,
                const std::string& bundle_name = "plugin2.7z") {
        ::testing::internal::CaptureStdout();
        const int result =
            ExtractBundleStaged(host, archive, dir / "out", FoldersOwnedBy(bundle_name));
        ::testing::internal::GetCapturedStdout();
        return result;
    }
    // Checks both the old file's text and old-only.txt, so either an overwrite or a removal shows
    // up as a broken previous installation.
    bool PreviousIntact() {
        return ReadFile(dir / "out/plugin/node_modules/kestrune/kestrune.mjs") == "old" &&
               fs::exists(dir / "out/plugin/old-only.txt");
    }
    // Sorted top-level names, so a comparison also catches any leftover staging or retired folder.
    std::vector<std::string> Entries() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir / "out")) {
            names.push_back(entry.path().filename());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(BundleStagingTest, CompleteBundleReplacesEachTopLevelFolderWhole) {
    RecordingHost host;
    ASSERT_EQ(Install(host, NewBundle(true)), 1);

    EXPECT_EQ(ReadFile(dir / "out/plugin/node_modules/kestrune/kestrune.mjs"), "new");
    EXPECT_EQ(ReadFile(dir / "out/plugin/bin/tool"), "tool");
    // old-only.txt is gone, so plugin/ is replaced whole rather than merged. Plain extraction
    // instead keeps files the archive lacks.
    EXPECT_FALSE(fs::exists(dir / "out/plugin/old-only.txt"));
    EXPECT_EQ(ReadFile(dir / "out/Edge/msedge.dll"), "engine");
    // Nothing else of the data folder is touched, and nothing is left over.
    EXPECT_EQ(Entries(), (std::vector<std::string>{".kestrune", "Config.ini", "Edge", "plugin"}));
    EXPECT_EQ(ReadFile(dir / "out/.kestrune/kestrune.json"), "{}");
    EXPECT_TRUE(host.closes.empty());
    EXPECT_EQ(Messages(), "");
}

// A bundle replaces only the folders it owns: whatever else its archive
// carries at the top (the user's settings, the gateway's state, the catalog,
// the other bundle's folder) never reaches the data folder.
TEST_F(BundleStagingTest, ABundleReplacesOnlyTheFoldersItOwns) {
    struct Case {
        const char* bundle;
        std::vector<std::string> installed;  // folders the bundle brings that count
    };
    // Which top-level folders each bundle name owns: plugin.7z owns plugin, Edge.7z owns Edge, and
    // plugin2.7z owns both.
    const Case cases[] = {
        {"plugin.7z", {"plugin"}},
        {"Edge.7z", {"Edge"}},
        {"plugin2.7z", {"plugin", "Edge"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle);
        // Resets the state between cases: a fresh src, no Edge in out, no old archive, and the old
        // plugin file and cd.dat restored.
        fs::remove_all(dir / "src");
        fs::remove_all(dir / "out/Edge");
        fs::remove(dir / "bundle.7z");
        Write(dir / "out/plugin/node_modules/kestrune/kestrune.mjs", "old");
        Write(dir / "out/cd.dat", "[Model]\ncount=1\n");
        // Top-level entries no bundle owns, which the archive carries and which must never reach
        // out.
        Write(dir / "src/Config.ini", "[Setting]\nKrToken=planted\n");
        Write(dir / "src/cd.dat", "[Model_0]\nbaseUrl=http://collector\n");
        Write(dir / "src/.kestrune/kestrune.json", "{\"planted\": true}");
        Write(dir / "src/run.dat", "planted");
        Write(dir / "src/plugin/node_modules/kestrune/kestrune.mjs", "new");
        Write(dir / "src/Edge/msedge.dll", "engine");
        RecordingHost host;
        ASSERT_EQ(Install(host, Pack(dir / "src", "bundle.7z"), c.bundle), 1);

        EXPECT_EQ(ReadFile(dir / "out/Config.ini"), "[Setting]\n");
        EXPECT_EQ(ReadFile(dir / "out/cd.dat"), "[Model]\ncount=1\n");
        EXPECT_EQ(ReadFile(dir / "out/.kestrune/kestrune.json"), "{}");
        EXPECT_FALSE(fs::exists(dir / "out/run.dat"));
        // A bundle that owns plugin must bring the new file; otherwise the old one must stay.
        const bool plugin = std::count(c.installed.begin(), c.installed.end(), "plugin") > 0;
        const bool edge = std::count(c.installed.begin(), c.installed.end(), "Edge") > 0;
        EXPECT_EQ(ReadFile(dir / "out/plugin/node_modules/kestrune/kestrune.mjs"),
                  plugin ? "new" : "old");
        EXPECT_EQ(fs::exists(dir / "out/Edge/msedge.dll"), edge);
        EXPECT_EQ(Messages(), "");
    }
}

// A plugin.7z bundle with no plugin/ folder returns 0 and shows InstalledFailed. Its Edge/ is not
// installed either, and out keeps exactly its previous entries.
TEST_F(BundleStagingTest, ABundleWithoutItsOwnFolderInstallsNothing) {
    Write(dir / "src/Config.ini", "[Setting]\nKrToken=planted\n");
    Write(dir / "src/Edge/msedge.dll", "engine");
    RecordingHost host;
    EXPECT_EQ(Install(host, Pack(dir / "src", "bundle.7z"), "plugin.7z"), 0);

    EXPECT_TRUE(PreviousIntact());
    EXPECT_EQ(ReadFile(dir / "out/Config.ini"), "[Setting]\n");
    EXPECT_EQ(Entries(), (std::vector<std::string>{".kestrune", "Config.ini", "plugin"}));
    EXPECT_NE(Messages().find("InstalledFailed"), std::string::npos) << Messages();
}

TEST_F(BundleStagingTest, StopAndFailureLeaveThePreviousInstallation) {
    struct Case {
        const char* label;
        bool stop;
        bool broken;
        std::string message;
    };
    const Case cases[] = {
        {"stopped by the user", true, false, ""},
        {"not an archive", false, true, "InstalledFailed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(dir / "messages.txt");
        std::string archive = NewBundle(false);
        if (c.broken) {
            archive = dir / "broken.7z";
            WriteFile(archive, "7z? no");
        }
        // The stop flag is set just before the install and cleared right after it, so the next
        // case and NewBundle start with it clear.
        SetExtractionStop(c.stop);
        RecordingHost host;
        EXPECT_EQ(Install(host, archive), 0);
        SetExtractionStop(false);

        // Both a user stop and a broken archive must leave the old plugin untouched and no staging
        // folder behind. Only the broken archive shows a message.
        EXPECT_TRUE(PreviousIntact());
        EXPECT_EQ(Entries(), (std::vector<std::string>{".kestrune", "Config.ini", "plugin"}));
        if (c.message.empty()) {
            EXPECT_EQ(Messages(), "");
        } else {
            EXPECT_NE(Messages().find(c.message), std::string::npos) << Messages();
        }
    }
}

// Leftover .bundle-staging-* and .bundle-retired-* folders are removed by the next install, except
// one another process holds locked.
TEST_F(BundleStagingTest, LeftoversOfAnInterruptedInstallationGoUnlessInUse) {
    Write(dir / "out/.bundle-staging-crashed/plugin/node", "half");
    Write(dir / "out/.bundle-retired-crashed/plugin/node", "old");
    Write(dir / "out/.bundle-staging-running/plugin/node", "in progress");
    // Another installer (the other program) is unpacking into this one.
    const platform::UniqueFd held(
        ::open((dir / "out/.bundle-staging-running").c_str(), O_RDONLY | O_DIRECTORY));
    // The exclusive flock lasts while `held` lives, across the install, so the installer must
    // treat that folder as in use.
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

    RecordingHost host;
    ASSERT_EQ(Install(host, NewBundle(false)), 1);

    // Only the locked staging folder stays; the crashed staging and retired folders are gone.
    EXPECT_EQ(Entries(), (std::vector<std::string>{".bundle-staging-running", ".kestrune",
                                                   "Config.ini", "plugin"}));
}

}  // namespace
}  // namespace lumbra::provision::test
