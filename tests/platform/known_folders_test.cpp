/*
 * Checks that KnownFolderPath takes every folder from the environment. It does this first in a
 * home set up by IsolatedHome, then with HOME and single XDG variables set, unset or invalid.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace lumbra::platform {
namespace {

TEST(KnownFolders, EnvironmentMovesEveryFolder) {
    test::TempDir dir;
    test::IsolatedHome home(dir.path());
    test::ScopedEnv temp("TMPDIR", dir / "tmp");
    EXPECT_EQ(KnownFolderPath(KnownFolder::UserAppData), dir / "home/.local/share");
    EXPECT_EQ(KnownFolderPath(KnownFolder::CommonAppData), dir / "common");
    EXPECT_EQ(KnownFolderPath(KnownFolder::Desktop), dir / "home/Desktop");
    EXPECT_EQ(KnownFolderPath(KnownFolder::Profile), dir / "home");
    EXPECT_EQ(KnownFolderPath(KnownFolder::Temp), dir / "tmp");
    EXPECT_EQ(KnownFolderPath(KnownFolder::UserConfig), dir / "home/.config");
    EXPECT_EQ(KnownFolderPath(KnownFolder::Runtime), dir / "run");
}

TEST(KnownFolders, FallbacksFollowTheBaseDirectoryRules) {
    test::TempDir dir;
    test::ScopedEnv home("HOME", dir.path());
    // A relative XDG_DATA_HOME is invalid under the base directory rules, so the data folder falls
    // back to HOME/.local/share.
    test::ScopedEnv data("XDG_DATA_HOME", std::string("relative/is/ignored"));
    test::ScopedEnv config("XDG_CONFIG_HOME", dir / "cfg");
    test::ScopedEnv desktop("XDG_DESKTOP_DIR", std::nullopt);
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    test::ScopedEnv temp("TMPDIR", dir / "t");
    EXPECT_EQ(KnownFolderPath(KnownFolder::UserAppData), dir / ".local/share");
    EXPECT_EQ(KnownFolderPath(KnownFolder::Desktop), dir / "Desktop");
    // With XDG_RUNTIME_DIR unset, the runtime folder falls back to TMPDIR.
    EXPECT_EQ(KnownFolderPath(KnownFolder::Runtime), dir / "t");

    std::filesystem::create_directories(dir / "cfg");
    // Written only after the first desktop lookup, so the later result shows the file is read on
    // each call, with $HOME expanded.
    test::WriteFile(dir / "cfg/user-dirs.dirs",
                    "# made by xdg-user-dirs\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ(KnownFolderPath(KnownFolder::Desktop), dir / "Schreibtisch");
}

}  // namespace
}  // namespace lumbra::platform
