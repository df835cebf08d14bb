#include "app/app_context.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/settings_layout.h"
#include "support/temp_dir.h"

namespace lumbra::app {
namespace {

using platform::FixedVersionSource;
using platform::OsFamily;
using platform::OsVersionRecord;

class AppContextTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    test::IsolatedHome home{dir.path()};
    platform::RegistryStore registry{dir / "registry.ini"};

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

    ASSERT_TRUE(registry.WriteText(registry::kProductKey, registry::kSoftwareVersion, "1.0.4.2"));
    AppContext fallback;
    BuildAppContext(fallback, Sources(os, dir / "plain"));
    EXPECT_EQ(fallback.version_text, "1.0.4.2");
    EXPECT_EQ(fallback.short_version_text, "");
    EXPECT_EQ(fallback.version_number, 0);
}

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
    SetupFolders(again, FolderOptions{.desktop = false});
    EXPECT_EQ(again.data_folder, context.data_folder);
    EXPECT_EQ(again.desktop_folder, "");
}

TEST_F(AppContextTest, AmpersandInAppDataMovesDataToAllUsersFolder) {
    test::ScopedEnv data("XDG_DATA_HOME", dir / "home/Tom & Jerry/.local/share");
    AppContext context;
    SetupFolders(context);
    EXPECT_EQ(context.data_folder, dir / "common/LumbraKestrune");
    EXPECT_TRUE(std::filesystem::is_directory(context.data_folder));
    EXPECT_FALSE(std::filesystem::exists(dir / "home/Tom & Jerry"));
}

TEST_F(AppContextTest, UnknownDataFolderNeverPointsAtTheRootFolder) {
    AppContext context;
    EXPECT_EQ(context.DataPath("Config.ini"), "");
    EXPECT_EQ(ReadSetting(context, settings::kUserLanguageId), 0);
    EXPECT_FALSE(WriteSetting(context, settings::kUserLanguageId, 1031));
}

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
    EXPECT_EQ(test::ReadFile(context.DataPath("Config.ini")), "[Setting]\nLCID=1049\n");
}

}  // namespace
}  // namespace lumbra::app
