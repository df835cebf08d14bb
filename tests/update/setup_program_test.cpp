// The Linux setup program and the uninstaller, as a user runs them: a
// release made by the product's release script, installed into a temporary
// prefix with a private home, updated, refused when damaged or older than
// the installation (unless a rollback is asked for), and removed. Run by
// root, the setup writes nothing through the caller's home.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "release_maker.h"
#include "support/temp_dir.h"
#include "update/version_compare.h"

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;

constexpr char kLauncher[] = "lumbrakestrune-corvane.desktop";

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class SetupProgramTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // One program folder and two releases serve every test: making them
        // takes a few seconds.
        shared_ = new TempDir();
        MakeProgramFolder(*shared_ / "program", false);
        built_ = StampedVersion(DIST_DIR "/Corvane");
        made_ = MakeRelease(*shared_ / "program", *shared_ / "release-a") &&
                MakeRelease(*shared_ / "program", *shared_ / "release-b", "1.0.99.0");
    }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(made_) << "the release script failed";
        home_ = std::make_unique<IsolatedHome>(dir / "user");
        sandbox = std::make_unique<SetupSandbox>(dir / "sandbox");
        data = dir / "user/home/.local/share/LumbraKestrune";
        fs::create_directories(data);
        WriteFile(data + "/Config.ini", "[Setting]\nKrToken=kept\n");
    }

    static std::string SetupA() {
        return *shared_ / ("release-a/" + std::string(kSetupRelativePath));
    }
    static std::string SetupB() {
        return *shared_ / ("release-b/" + std::string(kSetupRelativePath));
    }

    int RunSetup(const std::string& setup, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), setup);
        arguments.push_back("--no-launch");
        return sandbox->Run("/bin/sh", arguments);
    }

    std::string Folder() const { return dir / "prefix/LumbraKestrune"; }
    std::string Kept() const { return dir / "prefix/.LumbraKestrune.previous"; }
    std::string MenuLauncher() const {
        return sandbox->LauncherFolder(dir / "user/home/.local/share") + "/" + kLauncher;
    }
    std::string SetupLog() const { return sandbox->Log(dir / "user/home/.local/state"); }
    std::string MarkedVersion() const {
        const std::string marker = ReadFile(Folder() + "/.lumbra-install");
        const auto at = marker.find("version=");
        return at == std::string::npos ? std::string()
                                       : marker.substr(at + 8, marker.find('\n', at) - at - 8);
    }

    void ExpectDataUntouched() {
        EXPECT_EQ(ReadFile(data + "/Config.ini"), "[Setting]\nKrToken=kept\n");
    }

    TempDir dir;
    std::string data;
    std::unique_ptr<SetupSandbox> sandbox;
    static inline TempDir* shared_ = nullptr;
    static inline std::string built_;
    static inline bool made_ = false;

  private:
    std::unique_ptr<IsolatedHome> home_;
};

TEST_F(SetupProgramTest, InstallsIntoThePrefixWithMenuLauncherAndUninstaller) {
    ASSERT_EQ(RunSetup(SetupA(), {"--prefix", dir / "prefix"}), 0);

    EXPECT_EQ(StampedVersion(Folder() + "/Corvane"), built_);
    for (const char* file : {"Corvane", "installhelper", "uninst"}) {
        EXPECT_EQ(fs::status(Folder() + "/" + file).permissions() & fs::perms::owner_exec,
                  fs::perms::owner_exec)
            << file;
    }
    EXPECT_EQ(ReadFile(Folder() + "/deployment.ini"),
              ReadFile(*shared_ / "program/deployment.ini"));
    const std::string marker = ReadFile(Folder() + "/.lumbra-install");
    EXPECT_NE(marker.find("scope=user\n"), std::string::npos) << marker;
    const std::string launcher = ReadFile(MenuLauncher());
    EXPECT_NE(launcher.find("Exec=\"" + Folder() + "/Corvane\"\n"), std::string::npos) << launcher;
    EXPECT_NE(launcher.find("Icon=" + Folder() + "/icons/"), std::string::npos) << launcher;
    // Nothing but the program folder is left in the prefix.
    EXPECT_EQ(Entries(dir / "prefix"), std::vector<std::string>{"LumbraKestrune"});
    ExpectDataUntouched();
}

TEST_F(SetupProgramTest, UpdateReplacesTheOldFolderOnlyWithACompleteNewOne) {
    ASSERT_EQ(RunSetup(SetupA(), {"--prefix", dir / "prefix"}), 0);
    WriteFile(Folder() + "/left-by-a.txt", "a");

    ASSERT_EQ(RunSetup(SetupB(), {"--replace", Folder()}), 0);
    EXPECT_EQ(StampedVersion(Folder() + "/Corvane"), "1.0.99.0");
    EXPECT_FALSE(fs::exists(Folder() + "/left-by-a.txt"));
    // A is kept beside it, one generation deep, for going back.
    const std::vector<std::string> with_kept = {".LumbraKestrune.previous", "LumbraKestrune"};
    EXPECT_EQ(Entries(dir / "prefix"), with_kept);
    EXPECT_EQ(StampedVersion(Kept() + "/Corvane"), built_);
    EXPECT_TRUE(fs::exists(Kept() + "/left-by-a.txt"));
    ExpectDataUntouched();

    // A setup program damaged on the way leaves the installation as it was.
    WriteFile(Folder() + "/left-by-b.txt", "b");
    std::string damaged = ReadFile(SetupB());
    damaged[damaged.size() - 100] ^= 0x20;
    WriteFile(dir / "damaged.exe", damaged);
    EXPECT_NE(RunSetup(dir / "damaged.exe", {"--replace", Folder()}), 0);
    EXPECT_EQ(StampedVersion(Folder() + "/Corvane"), "1.0.99.0");
    EXPECT_TRUE(fs::exists(Folder() + "/left-by-b.txt"));
    EXPECT_EQ(Entries(dir / "prefix"), with_kept);
    EXPECT_EQ(StampedVersion(Kept() + "/Corvane"), built_);
    ExpectDataUntouched();

    // The next update keeps B and lets A go; uninst then removes both.
    ASSERT_EQ(RunSetup(SetupB(), {"--replace", Folder()}), 0);
    EXPECT_TRUE(fs::exists(Kept() + "/left-by-b.txt"));
    EXPECT_FALSE(fs::exists(Kept() + "/left-by-a.txt"));
    EXPECT_EQ(Entries(dir / "prefix"), with_kept);
    ASSERT_EQ(RunToEnd(Folder() + "/uninst", {}), 0);
    EXPECT_TRUE(Entries(dir / "prefix").empty());
    ExpectDataUntouched();
}

TEST_F(SetupProgramTest, NewerInstallationIsReplacedByAnOlderOneOnlyWhenAskedFor) {
    ASSERT_EQ(RunSetup(SetupB(), {"--prefix", dir / "prefix"}), 0);
    ASSERT_EQ(MarkedVersion(), "1.0.99.0");
    ASSERT_EQ(update::CompareVersions(built_, "1.0.99.0"), -1) << "A must be older than B";
    WriteFile(Folder() + "/left-by-b.txt", "b");

    // The folder Corvane asks to replace and the folder the options name
    // are both guarded.
    const std::vector<std::string> targets[] = {{"--replace", Folder()},
                                                {"--prefix", dir / "prefix"}};
    for (const auto& target : targets) {
        SCOPED_TRACE(target[0]);
        EXPECT_EQ(RunSetup(SetupA(), target), 3);
        EXPECT_EQ(StampedVersion(Folder() + "/Corvane"), "1.0.99.0");
        EXPECT_EQ(MarkedVersion(), "1.0.99.0");
        EXPECT_TRUE(fs::exists(Folder() + "/left-by-b.txt"));
        EXPECT_EQ(Entries(dir / "prefix"), std::vector<std::string>{"LumbraKestrune"});
    }
    EXPECT_NE(ReadFile(SetupLog()).find("1.0.99.0, newer than " + built_), std::string::npos)
        << ReadFile(SetupLog());

    // A rollback the user asked for.
    std::vector<std::string> rollback = targets[0];
    rollback.push_back("--allow-downgrade");
    ASSERT_EQ(RunSetup(SetupA(), rollback), 0);
    EXPECT_EQ(StampedVersion(Folder() + "/Corvane"), built_);
    EXPECT_EQ(MarkedVersion(), built_);
    EXPECT_FALSE(fs::exists(Folder() + "/left-by-b.txt"));
    EXPECT_EQ(Entries(dir / "prefix"),
              (std::vector<std::string>{".LumbraKestrune.previous", "LumbraKestrune"}));
    EXPECT_EQ(StampedVersion(Kept() + "/Corvane"), "1.0.99.0");

    // The same version again is a repair, not a downgrade.
    ASSERT_EQ(RunSetup(SetupA(), {"--replace", Folder()}), 0);
    EXPECT_EQ(StampedVersion(Folder() + "/Corvane"), built_);
    ExpectDataUntouched();
}

TEST_F(SetupProgramTest, RunByRootWritesNothingThroughTheCallersFolders) {
    if (!SetupSandbox::AsRoot()) {
        GTEST_SKIP() << "the setup's ways as root need root";
    }
    // A file only root may change, and a folder of another's.
    const std::string victim = dir / "victim";
    WriteFile(victim, "root's own\n");
    ::chmod(victim.c_str(), 0600);
    const std::string elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);

    // The caller's folders come from HOME alone, or from the XDG variables;
    // either way the setup's log and the launcher folder are links there.
    const bool with_xdg[] = {false, true};
    for (const bool xdg : with_xdg) {
        SCOPED_TRACE(xdg ? "XDG variables" : "HOME alone");
        const std::string caller = dir / (xdg ? "caller-xdg" : "caller-home");
        const std::string state = xdg ? caller + "/state" : caller + "/.local/state";
        const std::string share = xdg ? caller + "/share" : caller + "/.local/share";
        fs::create_directories(state + "/LumbraKestrune");
        fs::create_directories(share);
        fs::create_symlink(victim, state + "/LumbraKestrune/setup.log");
        fs::create_symlink(elsewhere, share + "/applications");
        ScopedEnv home("HOME", caller);
        ScopedEnv state_home("XDG_STATE_HOME", xdg ? std::optional(state) : std::nullopt);
        ScopedEnv data_home("XDG_DATA_HOME", xdg ? std::optional(share) : std::nullopt);

        ASSERT_EQ(RunSetup(SetupA(), {"--prefix", dir / "prefix"}), 0);
        EXPECT_EQ(ReadFile(victim), "root's own\n");
        EXPECT_TRUE(Entries(elsewhere).empty());
        EXPECT_NE(ReadFile(MenuLauncher()).find("Exec=\"" + Folder() + "/Corvane\""),
                  std::string::npos);
    }

    // Root's log is in a folder only root can open, in a file only root can
    // read, and a link put in its place is not followed either.
    const std::string log_folder = sandbox->var_log() + "/LumbraKestrune";
    EXPECT_EQ(fs::status(log_folder).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(SetupLog()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(ReadFile(SetupLog()).find("installed " + built_ + " into " + Folder()),
              std::string::npos)
        << ReadFile(SetupLog());
    fs::remove(SetupLog());
    fs::create_symlink(victim, SetupLog());
    ASSERT_EQ(RunSetup(SetupA(), {"--replace", Folder()}), 0);
    EXPECT_EQ(ReadFile(victim), "root's own\n");
    EXPECT_TRUE(fs::is_symlink(SetupLog()));
}

TEST_F(SetupProgramTest, FolderTheSetupDidNotMakeIsLeftAlone) {
    fs::create_directories(Folder());
    WriteFile(Folder() + "/own.txt", "mine");
    EXPECT_NE(RunSetup(SetupA(), {"--prefix", dir / "prefix"}), 0);
    EXPECT_EQ(ReadFile(Folder() + "/own.txt"), "mine");
    EXPECT_EQ(Entries(Folder()), std::vector<std::string>{"own.txt"});
    EXPECT_EQ(Entries(dir / "prefix"), std::vector<std::string>{"LumbraKestrune"});

    // Asked to replace it, the setup installs where the options say instead.
    ASSERT_EQ(RunSetup(SetupA(), {"--replace", Folder(), "--prefix", dir / "other"}), 0);
    EXPECT_EQ(Entries(Folder()), std::vector<std::string>{"own.txt"});
    EXPECT_EQ(StampedVersion(dir / "other/LumbraKestrune/Corvane"), built_);
}

TEST_F(SetupProgramTest, UninstRemovesProgramFolderAndLaunchersButKeepsTheData) {
    ASSERT_EQ(RunSetup(SetupA(), {"--prefix", dir / "prefix"}), 0);
    // Launchers the programs placed: Parlette's on the desktop, the maker's
    // site with the program's icon, the log-on entry; and one of another
    // program that must stay.
    const std::string desktop = dir / "user/home/Desktop";
    const std::string autostart = dir / "user/home/.config/autostart";
    fs::create_directories(desktop);
    fs::create_directories(autostart);
    WriteFile(desktop + "/Parlette.desktop",
              "[Desktop Entry]\nType=Application\nExec=\"" + Folder() + "/Parlette\"\n");
    WriteFile(desktop + "/Site.desktop",
              "[Desktop Entry]\nType=Link\nURL=http://127.0.0.1/\nIcon=" + Folder() +
                  "/icons/corvane_256.png\n");
    WriteFile(autostart + "/DllRepair.desktop",
              "[Desktop Entry]\nType=Application\nExec=\"" + Folder() + "/Corvane\" /autorun\n");
    WriteFile(desktop + "/Other.desktop",
              "[Desktop Entry]\nType=Application\nExec=\"" + Folder() + "-other/Tool\"\n");

    ASSERT_EQ(sandbox->Run(Folder() + "/uninst", {}), 0);
    EXPECT_FALSE(fs::exists(Folder()));
    EXPECT_TRUE(Entries(dir / "prefix").empty());
    EXPECT_FALSE(fs::exists(MenuLauncher()));
    EXPECT_EQ(Entries(desktop), std::vector<std::string>{"Other.desktop"});
    EXPECT_TRUE(Entries(autostart).empty());
    ExpectDataUntouched();
}

TEST_F(SetupProgramTest, UninstRemovesNothingOutsideAnInstallation) {
    fs::create_directories(dir / "copy");
    fs::copy_file(SOURCE_ROOT "/src/update/installer/uninst.sh", dir / "copy/uninst");
    WriteFile(dir / "copy/Corvane", "a build's program");
    EXPECT_EQ(RunToEnd("/bin/sh", {dir / "copy/uninst"}), 2);
    EXPECT_EQ(Entries(dir / "copy"), (std::vector<std::string>{"Corvane", "uninst"}));
}

TEST_F(SetupProgramTest, UnknownOptionInstallsNothing) {
    EXPECT_EQ(RunSetup(SetupA(), {"--prefix", dir / "prefix", "--everywhere"}), 2);
    EXPECT_FALSE(fs::exists(dir / "prefix"));
}

TEST_F(SetupProgramTest, ReleaseOfAFolderThatTrustsAnotherKeyIsRefused) {
    // Its programs could never verify their own updates.
    MakeProgramFolder(dir / "other-program", false);
    platform::ini::WriteText(dir / "other-program/deployment.ini", "Secrets", "UpdatePublicKey",
                             SigningKey::Fresh().PublicKeyBase64());
    EXPECT_FALSE(MakeRelease(dir / "other-program", dir / "refused"));
    EXPECT_FALSE(fs::exists(dir / "refused"));
}

}  // namespace
}  // namespace lumbra::test
