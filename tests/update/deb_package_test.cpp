// The Debian package as its users meet it. Two packages are made from one
// program folder (A at the build's version, B at a later one) by the
// script ./dev package --deb uses; A passes lintian, appstreamcli and
// desktop-file-validate. Then, on a throwaway overlay of the system in a
// private mount namespace (deb_overlay.sh), apt-get installs A, Corvane
// starts from /opt and its update check, finding a newer release on the
// loopback update server, tells the user to update through the package
// manager; B is installed over A with the user's data kept; purging the
// package says where the data is and leaves no file of ours anywhere but in
// the data folder. The machine itself is not changed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ini_file.h"
#include "platform/process.h"
#include "release_maker.h"
#include "release_servers.h"
#include "support/loopback_peer.h"
#include "support/temp_dir.h"

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;

constexpr char kVersionB[] = "1.0.6.0";
constexpr int kStepTimeoutMs = 180000;

// Runs a program to its end with its output in `log`; its exit code, or -1.
int RunLogged(const std::string& program, const std::vector<std::string>& arguments,
              const std::string& log) {
    std::vector<std::string> shell = {"-c", "log=$1; shift; exec \"$@\" >\"$log\" 2>&1", "sh", log,
                                      program};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    return RunToEnd("/bin/sh", shell, kStepTimeoutMs);
}

class DebPackageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "installing a package, even on an overlay, takes root";
        }
        installed_before_ = fs::exists("/opt/LumbraKestrune");
        for (const char* sub : {"home/.local/share/LumbraKestrune", "home/.config", "home/Desktop",
                                "run", "release-b", "debs-a", "debs-b"}) {
            fs::create_directories(dir / sub);
        }
        fs::permissions(dir / "run", fs::perms::owner_all);
        servers_ = std::make_unique<ReleaseServers>(dir.path(), dir / "release-b");
        MakeProgramFolder(dir / "program", true);
        servers_->ServeProgramFolder(dir / "program");
        built_ = StampedVersion(DIST_DIR "/Corvane");
        ASSERT_NE(built_, kVersionB);
        // The update server offers B.
        ASSERT_TRUE(MakeRelease(dir / "program", dir / "release-b", kVersionB));
        WriteFile(Data() + "/Config.ini", "[Setting]\nKrToken=kept\n");
        WriteFile(Data() + "/notes.txt", "the user's own\n");
    }

    std::string Data() const { return dir / "home/.local/share/LumbraKestrune"; }

    // The package of the program folder, at `version` when given.
    std::string MakeDeb(const std::string& out, const std::string& version = {}) {
        std::vector<std::string> arguments = {SOURCE_ROOT "/tools/release/make_deb.mjs",
                                              "--dist",
                                              dir / "program",
                                              "--out",
                                              out,
                                              "--compression",
                                              "gzip"};
        if (!version.empty()) {
            arguments.insert(arguments.end(), {"--version", version});
        }
        arguments.insert(arguments.begin(), "node");
        EXPECT_EQ(RunLogged("/usr/bin/env", arguments, out + "/make_deb.txt"), 0)
            << ReadFile(out + "/make_deb.txt");
        const std::string deb =
            out + "/lumbra-kestrune_" + (version.empty() ? built_ : version) + "_amd64.deb";
        EXPECT_TRUE(fs::exists(deb)) << ReadFile(out + "/make_deb.txt");
        return deb;
    }

    TempDir dir;
    bool installed_before_ = false;
    std::string built_;
    std::unique_ptr<ReleaseServers> servers_;
};

TEST_F(DebPackageTest, InstallsUpdatesThroughAptAndRemovesCleanly) {
    const std::string deb_a = MakeDeb(dir / "debs-a");
    const std::string deb_b = MakeDeb(dir / "debs-b", kVersionB);

    // The checks every package passes.
    EXPECT_EQ(RunLogged("/usr/bin/lintian", {"--fail-on", "error", deb_a}, dir / "lintian.txt"), 0)
        << ReadFile(dir / "lintian.txt");
    ASSERT_EQ(RunToEnd("/usr/bin/dpkg-deb", {"-x", deb_a, dir / "unpacked"}), 0);
    EXPECT_EQ(
        RunLogged("/usr/bin/appstreamcli",
                  {"validate", "--no-net",
                   dir / "unpacked/usr/share/metainfo/com.lumbrakestrune.Corvane.metainfo.xml"},
                  dir / "appstream.txt"),
        0)
        << ReadFile(dir / "appstream.txt");
    std::vector<std::string> launchers;
    for (const auto& entry : fs::directory_iterator(dir / "unpacked/usr/share/applications")) {
        launchers.push_back(entry.path());
    }
    EXPECT_EQ(launchers.size(), 2u);
    EXPECT_EQ(RunLogged("/usr/bin/desktop-file-validate", launchers, dir / "desktop.txt"), 0)
        << ReadFile(dir / "desktop.txt");
    // The icon in every size, the release history and the pictures.
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const std::string edge = std::to_string(size);
        EXPECT_TRUE(fs::exists(dir / ("unpacked/usr/share/icons/hicolor/" + edge + "x" + edge +
                                      "/apps/lumbra-kestrune.png")))
            << size;
    }
    const std::string metainfo =
        ReadFile(dir / "unpacked/usr/share/metainfo/com.lumbrakestrune.Corvane.metainfo.xml");
    EXPECT_NE(metainfo.find("<release version=\"" + built_ + "\""), std::string::npos);
    EXPECT_NE(metainfo.find("<screenshot type=\"default\">"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "debs-a/screenshots/08_chat.png"));
    // Dependencies as dpkg-shlibdeps found them in the binaries.
    const std::string control = dir / "control.txt";
    ASSERT_EQ(RunLogged("/usr/bin/dpkg-deb", {"-f", deb_a, "Depends"}, control), 0);
    for (const char* library : {"libgtk-3-0", "libwebkit2gtk-4.1-0", "libcurl4", "libc6"}) {
        EXPECT_NE(ReadFile(control).find(library), std::string::npos) << library;
    }

    // The package's life, on a throwaway overlay of the system.
    std::vector<std::pair<std::string, std::string>> env = {
        {"HOME", dir / "home"},
        {"XDG_DATA_HOME", dir / "home/.local/share"},
        {"XDG_CONFIG_HOME", dir / "home/.config"},
        {"XDG_STATE_HOME", dir / "home/.local/state"},
        {"XDG_DESKTOP_DIR", dir / "home/Desktop"},
        {"XDG_RUNTIME_DIR", dir / "run"},
        {"LUMBRA_DIALOG_RECORD", dir / "dialogs.txt"},
    };
    std::vector<std::unique_ptr<ScopedEnv>> scoped;
    for (const auto& [name, value] : env) {
        scoped.push_back(std::make_unique<ScopedEnv>(name, value));
    }
    const int overlay =
        RunLogged("/usr/bin/unshare",
                  {"--mount", "--propagation", "private", "/bin/sh",
                   SOURCE_ROOT "/tests/update/deb_overlay.sh", dir.path(), deb_a, deb_b, Data()},
                  dir / "overlay.txt");
    std::printf("%s", ReadFile(dir / "overlay.txt").c_str());
    ASSERT_EQ(overlay, 0) << ReadFile(dir / "overlay.txt") << ReadFile(dir / "install-a.txt")
                          << ReadFile(dir / "corvane.txt");

    // Corvane ran from /opt and said where updates come from: no update
    // dialog, no setup program fetched.
    EXPECT_NE(ReadFile(Data() + "/run.dat").find("Corvane " + built_ + " starts"),
              std::string::npos);
    EXPECT_NE(ReadFile(dir / "dialogs.txt").find(kVersionB), std::string::npos);
    EXPECT_EQ(ReadFile(dir / "corvane-exit.txt"), "running\n");
    EXPECT_FALSE(servers_->update().WaitForLine("GET /kr/update/LumbraKestruneSetup.exe", 10));
    EXPECT_FALSE(fs::exists(Data() + "/LumbraKestruneSetup.exe"));

    // B replaced A, the user's data stayed; purging named the data folder
    // and left nothing of ours behind.
    EXPECT_EQ(ReadFile(dir / "after-b.txt"), std::string(kVersionB) + "\n");
    EXPECT_EQ(platform::ini::ReadText(Data() + "/Config.ini", "Setting", "KrToken", "", 64),
              "kept");
    EXPECT_EQ(ReadFile(Data() + "/notes.txt"), "the user's own\n");
    EXPECT_NE(ReadFile(dir / "purge.txt").find("~/.local/share/LumbraKestrune"), std::string::npos)
        << ReadFile(dir / "purge.txt");
    EXPECT_EQ(ReadFile(dir / "leftovers.txt"), "");
    // The machine itself never had it.
    EXPECT_EQ(fs::exists("/opt/LumbraKestrune"), installed_before_);
}

}  // namespace
}  // namespace lumbra::test
