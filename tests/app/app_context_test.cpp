/*
 * Tests how the application context is built and how its folders are set up. Version text comes
 * from a stamped program file, with a registry value as fallback. The OS name and flags come from
 * a fixed OS version record. The data folder is created owner-only under an isolated home, and an
 * ampersand in the user's data path moves it to a per-user folder under an all-users folder. Every
 * test starts from the fixture's fresh temp dir, isolated home and registry file, so nothing
 * carries from one test to the next.
 */
#include "app/app_context.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <filesystem>
#include <functional>

#include "app/settings_layout.h"
#include "support/temp_dir.h"

namespace lumbra::app {
namespace {

using platform::FixedVersionSource;
using platform::OsFamily;
using platform::OsVersionRecord;

// Every member is built from `dir`, so `dir` must stay declared first: members are initialised in
// declaration order.
class AppContextTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    test::IsolatedHome home{dir.path()};
    platform::RegistryStore registry{dir / "registry.ini"};

    // Fills the sources with user locale 1031 and the fixture's registry. The OS source is held by
    // address, so `os` must outlive every use of the returned sources.
    ContextSources Sources(const platform::OsVersionSource& os, std::string program_file) {
        ContextSources sources;
        sources.user_lcid = 1031;
        sources.program_file = std::move(program_file);
        sources.os_version = &os;
        sources.registry = registry;
        return sources;
    }
};

TEST_F(AppContextTest, StampedVersionGivesAllThreeForms) {
    const FixedVersionSource os(OsVersionRecord{OsFamily::Windows, 10, 0, 22631, 0});
    AppContext context;
    BuildAppContext(context, Sources(os, STAMPED_PROGRAM));
    EXPECT_EQ(context.version_text, "1.2.10.7");
    EXPECT_EQ(context.short_version_text, "1.210");
    EXPECT_EQ(context.version_number, 1210);
    EXPECT_EQ(context.GetVersionText(false), "1.2.10.7");
    EXPECT_EQ(context.GetVersionText(true), "1.210");
    EXPECT_EQ(context.os_name, "Windows11");
    EXPECT_EQ(context.language_code, 1141u);  // German from user locale 1031
    EXPECT_EQ(context.program_folder,
              std::filesystem::path(STAMPED_PROGRAM).parent_path().string());
    EXPECT_TRUE(context.vista);
    EXPECT_FALSE(context.wow64);
}

TEST_F(AppContextTest, UnstampedFileFallsBackToTheRegistryOrNothing) {
    const FixedVersionSource os(OsVersionRecord{OsFamily::Windows, 6, 3, 9600, 0});
    test::WriteFile(dir / "plain", "no version here");

    AppContext bare;
    BuildAppContext(bare, Sources(os, dir / "plain"));
    EXPECT_EQ(bare.version_text, "");
    EXPECT_EQ(bare.short_version_text, "");
    EXPECT_EQ(bare.version_number, 0);
    EXPECT_EQ(bare.os_name, "Windows8.1");

    // Written after the first build, so the bare context shows the case where neither the file nor
    // the registry has a version.
    ASSERT_TRUE(registry.WriteText(registry::kProductKey, registry::kSoftwareVersion, "1.0.4.2"));
    AppContext fallback;
    BuildAppContext(fallback, Sources(os, dir / "plain"));
    EXPECT_EQ(fallback.version_text, "1.0.4.2");
    EXPECT_EQ(fallback.short_version_text, "");
    EXPECT_EQ(fallback.version_number, 0);
}

// An XP record (5.1) leaves `vista` false. A second build over the same context with an unreadable
// OS version keeps the true set by hand, and leaves the name empty.
TEST_F(AppContextTest, VistaFlagIsNeverResetAndUnknownReleasesHaveNoName) {
    const FixedVersionSource xp(OsVersionRecord{OsFamily::Windows, 5, 1, 2600, 3});
    const FixedVersionSource unreadable(std::nullopt);
    AppContext context;
    BuildAppContext(context, Sources(xp, STAMPED_PROGRAM));
    EXPECT_FALSE(context.vista);
    EXPECT_EQ(context.os_name, "WindowsXP");
    context.vista = true;
    BuildAppContext(context, Sources(unreadable, STAMPED_PROGRAM));
    EXPECT_TRUE(context.vista);
    EXPECT_EQ(context.os_name, "");
}

// Expects the desktop and profile folders to end in a slash while the data folder does not. The
// data folder is created with mode 0700.
TEST_F(AppContextTest, DataFolderIsCreatedOwnerOnly) {
    AppContext context;
    SetupFolders(context);
    EXPECT_EQ(context.data_folder, dir / "home/.local/share/LumbraKestrune");
    EXPECT_EQ(context.desktop_folder, dir / "home/Desktop/");
    EXPECT_EQ(context.profile_folder, dir / "home/");
    struct stat info {};
    ASSERT_EQ(::stat(context.data_folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(context.DataPath("Config.ini"), context.data_folder + "/Config.ini");

    // Running the set-up again over an existing folder is fine.
    AppContext again;
    // Turning the desktop option off leaves `desktop_folder` empty, while the existing data folder
    // is found again unchanged.
    SetupFolders(again, FolderOptions{.desktop = false});
    EXPECT_EQ(again.data_folder, context.data_folder);
    EXPECT_EQ(again.desktop_folder, "");
}

// An ampersand anywhere in XDG_DATA_HOME sends the data to a folder named by the effective user
// id, under the all-users product folder.
TEST_F(AppContextTest, AmpersandInAppDataMovesDataToTheUsersOwnFolderUnderAllUsers) {
    test::ScopedEnv data("XDG_DATA_HOME", dir / "home/Tom & Jerry/.local/share");
    const std::string own = dir / ("common/LumbraKestrune/" + std::to_string(::geteuid()));
    AppContext context;
    SetupFolders(context);
    EXPECT_EQ(context.data_folder, own);
    struct stat info {};
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    // The folder under the ampersand path is never created.
    EXPECT_FALSE(std::filesystem::exists(dir / "home/Tom & Jerry"));

    // A folder of ours left open to others is narrowed again.
    ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
    AppContext again;
    SetupFolders(again);
    EXPECT_EQ(again.data_folder, own);
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The all-users folder is shared with every user of the machine: whatever
// another user may have put there is never taken as the data folder, which
// then stays in the user's own application data.
TEST_F(AppContextTest, AmpersandRuleNeverUsesAnAllUsersFolderThatIsNotSafelyOurs) {
    namespace fs = std::filesystem;
    // Each case below plants one unsafe state. The data folder must then fall back to `user_data`
    // + "/LumbraKestrune", and `victim` must gain no files.
    const std::string user_data = dir / "home/Tom & Jerry/.local/share";
    const std::string product = dir / "common/LumbraKestrune";
    const std::string own = product + "/" + std::to_string(::geteuid());
    const std::string victim = dir / "victim";
    struct Case {
        const char* label;
        std::function<bool()> plant;    // false: this case cannot be set up here
        const char* common = "common";  // the all-users folder, under `dir`
    };
    // The link cases check that a link is not followed. The last two cases need root, since only
    // root can hand a folder to uid 65534; elsewhere they are skipped.
    const Case cases[] = {
        {"a link in place of the user's folder",
         [&] {
             fs::create_directories(victim);
             fs::create_directories(product);
             fs::create_directory_symlink(victim, own);
             return true;
         }},
        {"a file in place of the user's folder",
         [&] {
             fs::create_directories(product);
             test::WriteFile(own, "not a folder");
             return true;
         }},
        {"the product folder open to everyone without the sticky bit",
         [&] {
             fs::create_directories(product);
             return ::chmod(product.c_str(), 0777) == 0;
         }},
        {"the product folder is a link to a folder everyone may write to",
         [&] {
             fs::create_directories(victim);
             fs::create_directories(dir / "common");
             fs::create_directory_symlink(victim, product);
             return ::chmod(victim.c_str(), 0777) == 0;
         }},
        {"the all-users folder cannot be written to",
         [&] {
             test::WriteFile(dir / "common-file", "");
             return true;
         },
         "common-file"},
        {"the user's folder belongs to another user",
         [&] {
             fs::create_directories(own);
             return ::geteuid() == 0 && ::chown(own.c_str(), 65534, 65534) == 0;
         }},
        {"the product folder belongs to another user",
         [&] {
             fs::create_directories(product);
             return ::geteuid() == 0 && ::chown(product.c_str(), 65534, 65534) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears what any earlier case planted, so each case meets only its own state.
        fs::remove_all(dir / "common");
        fs::remove_all(victim);
        fs::remove_all(dir / "home/Tom & Jerry");
        fs::remove(dir / "common-file");
        fs::create_directories(dir / "common");
        if (!c.plant()) {
            continue;
        }
        // Set after planting and scoped to the iteration, so each case's environment is restored
        // before the next reset.
        const test::ScopedEnv data("XDG_DATA_HOME", user_data);
        const test::ScopedEnv common("LUMBRA_COMMON_DATA_DIR", dir / c.common);
        AppContext context;
        SetupFolders(context);
        EXPECT_EQ(context.data_folder, user_data + "/LumbraKestrune");
        EXPECT_TRUE(fs::is_directory(context.data_folder));
        // Passes when `victim` is absent or empty, so nothing was written through a planted link.
        EXPECT_TRUE(!fs::exists(victim) || fs::is_empty(victim));
    }
}

// A context whose data folder was never set up gives an empty path rather than "/Config.ini".
// Reading a setting then gives 0 and writing one fails.
TEST_F(AppContextTest, UnknownDataFolderNeverPointsAtTheRootFolder) {
    AppContext context;
    EXPECT_EQ(context.DataPath("Config.ini"), "");
    EXPECT_EQ(ReadSetting(context, settings::kUserLanguageId), 0);
    EXPECT_FALSE(WriteSetting(context, settings::kUserLanguageId, 1031));
}

// Non-strict asks whether the path names something, and a folder counts. Strict asks whether the
// path itself exists, so a dangling link counts only when strict.
TEST_F(AppContextTest, FileExistsStrictAndNot) {
    AppContext context;
    test::WriteFile(dir / "present", "x");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_TRUE(context.FileExists(dir / "present", false));
    EXPECT_TRUE(context.FileExists(dir / "present", true));
    EXPECT_TRUE(context.FileExists(dir.path(), false));
    EXPECT_FALSE(context.FileExists(dir / "absent", false));
    EXPECT_FALSE(context.FileExists(dir / "absent", true));
    // A dangling link has attributes of its own but names nothing.
    EXPECT_FALSE(context.FileExists(dir / "dangling", false));
    EXPECT_TRUE(context.FileExists(dir / "dangling", true));
}

// Branding comes from oem.ini and defaults from Config.ini in the program folder. ShowOfficial is
// missing from both and reads as 1. LCID is missing and reads as 0.
TEST_F(AppContextTest, SettingsLayoutReadsAndWritesTheRightFiles) {
    AppContext context;
    SetupFolders(context);
    context.program_folder = dir / "program";
    std::filesystem::create_directories(context.program_folder);
    test::WriteFile(context.ProgramPath("oem.ini"), "[UI]\nTitleText=Branded\nShowVersion=0\n");
    test::WriteFile(context.ProgramPath("Config.ini"), "[Setting]\nEnableShadow=0\n");

    EXPECT_EQ(ReadSetting(context, settings::kTitleText), "Branded");
    EXPECT_EQ(ReadSetting(context, settings::kShowVersion), 0);
    EXPECT_EQ(ReadSetting(context, settings::kShowOfficial), 1);
    EXPECT_EQ(ReadSetting(context, settings::kEnableShadow), 0);
    EXPECT_EQ(ReadSetting(context, settings::kUserLanguageId), 0);

    ASSERT_TRUE(WriteSetting(context, settings::kUserLanguageId, 1049));
    // The write goes to the data folder's Config.ini alone: it holds only LCID and none of the
    // program folder's EnableShadow.
    EXPECT_EQ(test::ReadFile(context.DataPath("Config.ini")), "[Setting]\nLCID=1049\n");
}

}  // namespace
}  // namespace lumbra::app
