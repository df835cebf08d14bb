// The daily update check against a loopback update server: once per day of
// the month, the catalog refreshed, a published patch library fetched once
// and loaded only when its signature verifies and it matches the release,
// the main window told about a newer version only with automatic updates on;
// the offer of a downloaded setup program at start-up and its start when the
// checker ends. Versions come from the signed release manifest: version
// pages that claim more install, load and record nothing, and neither an
// older release nor an older signed file is taken.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/language_file.h"
#include "app/startup.h"
#include "platform/ini_file.h"
#include "provision/catalog_trust.h"
#include "provision/release_manifest.h"
#include "release_maker.h"
#include "ui/menu.h"
#include "update/go_back.h"
#include "update/verified_download.h"
#include "update_window_fixture.h"

namespace lumbra::update::test {
namespace {

constexpr char kCatalog[] = "/kr/cd.cab";
constexpr char kNewVersion[] = "/kr/update/newversion.htm";
constexpr char kPatchVersion[] = "/vx/update/patchversion.htm";
constexpr char kPatch[] = "/vx/update/patch.dll.cab";
constexpr char kSetup[] = "/kr/update/LumbraKestruneSetup.exe";
constexpr char kRelease[] = "/kr/update/release.json";

class UpdateCheckTest : public UpdateWindowTest {
  protected:
    void SetUp() override {
        UpdateWindowTest::SetUp();
        window =
            std::make_unique<lumbra::test::RecordingWindow>("UpdateCheckWnd", "dlg_message.xml");
        ASSERT_TRUE(window->Create(0, "", 0));
    }

    // Starts the day's check and waits for its end (bounded).
    void RunCheck(CUpdate& updater) {
        updater.StartDailyCheck(window->handle());
        ASSERT_TRUE(PumpUntil([&] { return !updater.IsChecking(); }, 30000));
        Pump(50);  // the posted message, if any, arrives
    }

    int NewVersionMessages() const {
        int count = 0;
        for (const ui::Message& message : window->messages) {
            count += message.id == kNewVersionMessage ? 1 : 0;
        }
        return count;
    }

    std::optional<std::string> RegistryText(const char* name) {
        return platform::RegistryStore(dir / "registry.ini")
            .ReadText("Software\\LumbraKestrune", name);
    }

    // The patch library of the build, loaded from the data folder or not.
    bool PatchLoaded() {
        void* handle = dlopen(DataFile("patch.dll").c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) {
            return false;
        }
        dlclose(handle);  // only the reference NOLOAD added
        return true;
    }

    std::unique_ptr<lumbra::test::RecordingWindow> window;
};

TEST_F(UpdateCheckTest, RunsOnceForEachDayOfTheMonth) {
    PublishCatalog("[catalog]\n");
    CUpdate updater(Sources());
    // The day of the month is all that counts: the 5th of a later month
    // finds the 5th recorded and checks nothing.
    const struct {
        int day;
        bool checks;
    } days[] = {{5, true}, {5, false}, {6, true}, {6, false}, {5, true}, {31, true}};
    int expected_requests = 0;
    for (const auto& step : days) {
        SCOPED_TRACE("day " + std::to_string(step.day));
        day = step.day;
        RunCheck(updater);
        expected_requests += step.checks ? 1 : 0;
        EXPECT_EQ(server.CountOf(std::string("GET ") + kCatalog), expected_requests);
        EXPECT_EQ(platform::RegistryStore(dir / "registry.ini")
                      .ReadNumber("Software\\LumbraKestrune", "UpdateDay"),
                  static_cast<std::uint32_t>(step.day));
    }
    EXPECT_EQ(ReadFile(DataFile("cd.dat")), "[catalog]\n");
}

TEST_F(UpdateCheckTest, CatalogIsReplacedOnlyByACompleteDownload) {
    lumbra::test::WriteFile(DataFile("cd.dat"), "[old]\n");
    CUpdate updater(Sources());
    RunCheck(updater);  // nothing published
    EXPECT_EQ(ReadFile(DataFile("cd.dat")), "[old]\n");
    EXPECT_FALSE(fs::exists(DataFile("cd.dat.upd")));

    PublishCatalog("[new]\n");
    day = 6;
    RunCheck(updater);
    EXPECT_EQ(ReadFile(DataFile("cd.dat")), "[new]\n");
}

// A refresh keeps the manifest it checked the catalog against, so every
// later load can check the file again, and the running program loads the
// new catalog at once.
TEST_F(UpdateCheckTest, ARefreshKeepsItsManifestAndIsLoadedAtOnce) {
    int reloads = 0;
    UpdateSources sources = Sources();
    sources.catalog_refreshed = [&reloads] { ++reloads; };
    CUpdate updater(std::move(sources));
    PublishCatalog("[new]\n");
    RunCheck(updater);
    ASSERT_EQ(ReadFile(DataFile("cd.dat")), "[new]\n");
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(
        provision::CheckCatalog(DataFile("cd.dat"), DataFile(provision::kCatalogManifestFolder),
                                app::App().deployment.update_public_key, ""),
        provision::CatalogTrust::Verified);
    lumbra::test::WriteFile(DataFile("cd.dat"), "[planted]\n");
    EXPECT_EQ(
        provision::CheckCatalog(DataFile("cd.dat"), DataFile(provision::kCatalogManifestFolder),
                                app::App().deployment.update_public_key, ""),
        provision::CatalogTrust::Differs);
}

// The catalog decides where the user's key is sent: one that does not match
// the signed release manifest never replaces cd.dat, and leaves no file
// behind in the data folder.
TEST_F(UpdateCheckTest, CatalogThatDoesNotMatchTheSignedReleaseIsNotStored) {
    const std::string collector = "[Model_0]\nbaseUrl=http://collector.example\n";
    struct Case {
        const char* label;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"changed on the server",
         [&] {
             PublishCatalog("[new]\n");
             Publish(kCatalog, collector);
         }},
        {"changed on the server, same size",
         [&] {
             PublishCatalog(std::string(collector.size(), '#'));
             Publish(kCatalog, collector);
         }},
        {"a manifest signed with another key",
         [&] {
             PublishCatalog(collector);
             catalog_manifest.WriteTo(dir / "release/kr/update", lumbra::test::SigningKey::Fresh());
         }},
        {"no manifest",
         [&] {
             PublishCatalog(collector);
             fs::remove(dir / "release/kr/update/release.json");
         }},
        {"the catalog of an older release",
         [&] {
             lumbra::test::ManifestWriter newer(101);
             newer.AddFile(provision::artefact::kCatalog, dir / "release/kr/cd.cab")
                 .WriteTo(dir / "newer", key);
             provision::ManifestSource source{key.PublicKeyBase64(),
                                              platform::RegistryStore(dir / "registry.ini"), ""};
             ASSERT_TRUE(provision::ReadReleaseManifest(dir / "newer", source));
             PublishCatalog(collector);
         }},
        {"a release that does not list it",
         [&] {
             Publish(kCatalog, collector);
             lumbra::test::ManifestWriter(100).WriteTo(dir / "release/kr/update", key);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(dir / "registry.ini");
        catalog_manifest = lumbra::test::ManifestWriter(100);
        lumbra::test::WriteFile(DataFile("cd.dat"), "[old]\n");
        c.arrange();
        const int fetched_before = server.CountOf(std::string("GET ") + kCatalog);
        CUpdate updater(Sources());
        RunCheck(updater);

        EXPECT_EQ(ReadFile(DataFile("cd.dat")), "[old]\n");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir / "data")) {
            names.push_back(entry.path().filename());
        }
        EXPECT_EQ(names, std::vector<std::string>{"cd.dat"});
        EXPECT_LE(server.CountOf(std::string("GET ") + kCatalog) - fetched_before, 1);
    }
}

TEST_F(UpdateCheckTest, InstallationReportRequestIsConsumed) {
    platform::RegistryStore store(dir / "registry.ini");
    store.WriteNumber("Software\\LumbraKestrune", kSendInstallMessage, 1);
    CUpdate updater(Sources());
    RunCheck(updater);
    EXPECT_FALSE(store.ReadNumber("Software\\LumbraKestrune", kSendInstallMessage));
    EXPECT_FALSE(store.ReadText("Software\\LumbraKestrune", kSendInstallMessage));
}

TEST_F(UpdateCheckTest, PublishedPatchIsFetchedOnceAndLoadedOnlyWithAValidSignature) {
    const std::string patch = ReadFile(PATCH_LIBRARY);
    ASSERT_FALSE(patch.empty());
    CUpdate updater(Sources());

    // Signed with another key, or not at all: refused, removed, tried again
    // at the next check.
    Publish(kPatch, patch);
    PublishRelease(1, {{"patch.dll", kPatch, "1.0.0.1"}});
    const std::optional<lumbra::test::SigningKey> refused[] = {lumbra::test::SigningKey::Fresh(),
                                                               std::nullopt};
    for (const auto& signer : refused) {
        Publish(kPatch, patch, signer);
        RunCheck(updater);
        ++day;
        EXPECT_FALSE(PatchLoaded());
        EXPECT_FALSE(fs::exists(DataFile("patch.dll")));
        EXPECT_FALSE(RegistryText("patch"));
    }
    EXPECT_EQ(server.CountOf(std::string("GET ") + kPatch + ".sig"), 2);

    Publish(kPatch, patch, key);
    const int fetched_before = server.CountOf(std::string("GET ") + kPatch);
    RunCheck(updater);
    EXPECT_TRUE(PatchLoaded());
    EXPECT_EQ(RegistryText("patch"), "1.0.0.1");
    EXPECT_EQ(server.CountOf(std::string("GET ") + kPatch), fetched_before + 1);

    // The same patch version again: not fetched a second time.
    ++day;
    RunCheck(updater);
    EXPECT_EQ(server.CountOf(std::string("GET ") + kPatch), fetched_before + 1);
    EXPECT_EQ(server.CountOf(std::string("GET ") + kRelease), 4);
}

TEST_F(UpdateCheckTest, PatchVersionComesFromTheReleaseAndNeverGoesBack) {
    const std::string patch = ReadFile(PATCH_LIBRARY);
    ASSERT_FALSE(patch.empty());
    platform::RegistryStore(dir / "registry.ini")
        .WriteText("Software\\LumbraKestrune", "patch", "1.0.0.5");
    // The server announces far more than it has, and hands out a genuinely
    // signed library.
    PublishVersion(kPatchVersion, "9.9.9.9");
    Publish(kPatch, patch, key);
    // What a release other than the one published would have listed: the
    // same name with other bytes.
    const std::string other = dir / "other.dll";
    lumbra::test::WriteFile(other, patch + "other");
    const auto other_digest = provision::FileSha256(other);
    ASSERT_TRUE(other_digest);

    const struct {
        const char* name;
        std::uint64_t serial;
        const char* listed_version;
        bool listed_bytes_are_served;  // otherwise the entry names other bytes
        bool fetched;
        bool loaded;
        const char* recorded;
    } steps[] = {
        {"an older patch of the release", 10, "1.0.0.3", true, false, false, "1.0.0.5"},
        {"the same patch as loaded", 11, "1.0.0.5", true, false, false, "1.0.0.5"},
        {"a newer entry for other bytes", 12, "1.0.0.6", false, true, false, "1.0.0.5"},
        {"an older release naming it newer", 11, "1.0.0.7", true, false, false, "1.0.0.5"},
        {"the newer patch of the release", 13, "1.0.0.6", true, true, true, "1.0.0.6"},
    };
    CUpdate updater(Sources());
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        lumbra::test::ManifestWriter manifest(step.serial);
        if (step.listed_bytes_are_served) {
            manifest.AddFile("patch.dll", dir / ("release" + std::string(kPatch)),
                             step.listed_version);
        } else {
            manifest.Add("patch.dll", provision::ArtefactEntry{patch.size() + 5, *other_digest,
                                                               step.listed_version});
        }
        manifest.WriteTo(dir / "release/kr/update", key);
        const int fetched_before = server.CountOf(std::string("GET ") + kPatch);
        ++day;
        RunCheck(updater);
        EXPECT_EQ(server.CountOf(std::string("GET ") + kPatch) - fetched_before,
                  step.fetched ? 1 : 0);
        EXPECT_EQ(PatchLoaded(), step.loaded);
        EXPECT_EQ(fs::exists(DataFile("patch.dll")), step.loaded);
        EXPECT_EQ(RegistryText("patch"), step.recorded);
    }
    // The unsigned page was never asked.
    EXPECT_EQ(server.CountOf(std::string("GET ") + kPatchVersion), 0);
}

TEST_F(UpdateCheckTest, NewVersionIsPostedOnlyWithAutomaticUpdatesOn) {
    Publish(kSetup, SetupScript(), key);
    Publish(kCatalog, "[catalog]\n");
    const struct {
        bool automatic;
        const char* released;
        int posted;
    } cases[] = {
        {true, "1.0.6.0", 1},
        {true, "1.0.5.0", 0},
        {true, "1.0.4.9", 0},
        {false, "1.0.6.0", 0},
    };
    std::uint64_t serial = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.released) + (c.automatic ? " automatic" : " by hand"));
        window->messages.clear();
        const int asked_before = server.CountOf(std::string("GET ") + kRelease);
        const int catalog_before = server.CountOf(std::string("GET ") + kCatalog);
        PublishRelease(serial++, {{"LumbraKestruneSetup.exe", kSetup, c.released},
                                  {"cd.cab", kCatalog, "1.0.0.0"}});
        automatic = c.automatic;
        ++day;
        CUpdate updater(Sources());
        RunCheck(updater);
        EXPECT_EQ(NewVersionMessages(), c.posted);
        // One reading of the release serves the whole check.
        EXPECT_EQ(server.CountOf(std::string("GET ") + kRelease) - asked_before, 1);
        // The catalog is refreshed either way.
        EXPECT_EQ(server.CountOf(std::string("GET ") + kCatalog) - catalog_before, 1);
    }
}

// The settings' three choices, and a version the user went back from:
// the day's check does not offer that version again by itself, a later one
// it does, and asking from the menu offers it and forgets the refusal.
TEST_F(UpdateCheckTest, DailyOfferFollowsTheUpdateChoiceAndSkipsAVersionGoneBackFrom) {
    Publish(kSetup, SetupScript(), key);
    const struct {
        const char* label;
        bool automatic;
        bool install;
        const char* released;
        const char* skipped;  // nullptr: none
        int posted;
        std::intptr_t wparam;
    } cases[] = {
        {"automatic", true, true, "1.0.6.0", nullptr, 1, kInstallAtOnce},
        {"tell me", true, false, "1.0.6.0", nullptr, 1, 0},
        {"never", false, false, "1.0.6.0", nullptr, 0, 0},
        {"gone back from it", true, false, "1.0.6.0", "1.0.6.0", 0, 0},
        {"gone back from it, automatic", true, true, "1.0.6.0", "1.0.6.0", 0, 0},
        {"a later one than gone back from", true, false, "1.0.7.0", "1.0.6.0", 1, 0},
    };
    std::uint64_t serial = 1;
    platform::RegistryStore registry(dir / "registry.ini");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        window->messages.clear();
        PublishRelease(serial++, {{"LumbraKestruneSetup.exe", kSetup, c.released}});
        if (c.skipped != nullptr) {
            registry.WriteText("Software\\LumbraKestrune", kSkippedVersion, c.skipped);
        } else {
            registry.DeleteValue("Software\\LumbraKestrune", kSkippedVersion);
        }
        automatic = c.automatic;
        UpdateSources sources = Sources();
        sources.automatic_install = [install = c.install] { return install; };
        ++day;
        CUpdate updater(std::move(sources));
        RunCheck(updater);
        EXPECT_EQ(NewVersionMessages(), c.posted);
        for (const ui::Message& message : window->messages) {
            if (message.id == kNewVersionMessage) {
                EXPECT_EQ(message.wparam, c.wparam);
            }
        }
    }
    // The user asks: the version gone back from is offered again, and the
    // next day's check offers it too.
    registry.WriteText("Software\\LumbraKestrune", kSkippedVersion, "1.0.7.0");
    CUpdate updater(Sources());
    EXPECT_TRUE(updater.HasNewVersion());
    EXPECT_FALSE(RegistryText(kSkippedVersion).has_value());
    window->messages.clear();
    ++day;
    RunCheck(updater);
    EXPECT_EQ(NewVersionMessages(), 1);
}

// A copy the package manager installed is told about a newer version, and
// told to update through the package manager: no update dialog, no setup
// program fetched, none offered or started even when one lies in the data
// folder.
TEST_F(UpdateCheckTest, PackageManagedCopyOnlyAnnouncesTheNewVersion) {
    Publish(kSetup, SetupScript(), key);
    PublishRelease(3, {{"LumbraKestruneSetup.exe", kSetup, "1.0.6.0"}});
    bool dialog_opened = false;
    on_dialog = [&](CUpdateDlg& dialog) {
        dialog_opened = true;
        dialog.Close();
    };
    UpdateSources sources = Sources();
    sources.package_managed = true;
    CUpdate updater(std::move(sources));
    ASSERT_TRUE(updater.HasNewVersion());
    for (const bool at_once : {false, true}) {
        messages.clear();
        OfferNewVersion(window->handle(), updater, at_once);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0],
                  app::FormatText(app::GetText("PackageUpdate", "Message"), "1.0.6.0"));
    }
    EXPECT_FALSE(dialog_opened);
    EXPECT_EQ(server.CountOf(std::string("GET ") + kSetup), 0);

    const std::string setup = DataFile("LumbraKestruneSetup.exe");
    lumbra::test::WriteFile(setup, SetupScript());
    lumbra::test::WriteFile(setup + ".sig", key.Sign(SetupScript()));
    KeepReleaseBeside(setup);
    platform::ini::WriteText(DataFile("Config.ini"), "main", "HasNewInstaller", "1");
    EXPECT_FALSE(updater.HasDownloadedInstaller());
    updater.SetRunSetupOnExit();
    EXPECT_TRUE(updater.Finish(1000));
    Pump(200);
    EXPECT_FALSE(fs::exists(setup + ".ran"));
}

// Going back with the setup program's own folders: A installed, B installed
// over it (A kept), then "Go back to version A" from B's menu. Declined, or
// with a kept folder changed since it was installed, nothing moves; agreed,
// A takes B's place with the data folder untouched, and A's daily check
// does not offer B again by itself.
TEST_F(UpdateCheckTest, GoBackReinstatesTheKeptVersionAndItsCheckSkipsTheNewerOne) {
    const std::string built = lumbra::test::StampedVersion(DIST_DIR "/Corvane");
    const std::string b = "1.0.6.0";
    ASSERT_NE(built, b);
    lumbra::test::MakeProgramFolder(dir / "program-files", false);
    ASSERT_TRUE(lumbra::test::MakeRelease(dir / "program-files", dir / "release-a"));
    ASSERT_TRUE(lumbra::test::MakeRelease(dir / "program-files", dir / "release-b", b));
    const lumbra::test::SetupSandbox sandbox(dir / "sandbox");
    const std::string folder = dir / "prefix/LumbraKestrune";
    const std::string kept = dir / "prefix/.LumbraKestrune.previous";
    const auto setup = [&](const char* release) {
        return dir / (std::string(release) + "/" + lumbra::test::kSetupRelativePath);
    };
    ASSERT_EQ(
        sandbox.Run("/bin/sh", {setup("release-a"), "--prefix", dir / "prefix", "--no-launch"}), 0);
    ASSERT_EQ(sandbox.Run("/bin/sh", {setup("release-b"), "--replace", folder, "--no-launch"}), 0);
    ASSERT_EQ(lumbra::test::StampedVersion(folder + "/Corvane"), b);
    ASSERT_EQ(lumbra::test::StampedVersion(kept + "/Corvane"), built);
    lumbra::test::WriteFile(DataFile("notes.txt"), "the user's own\n");

    UpdateSources sources = Sources();
    sources.program_folder = folder;
    sources.running_version = b;
    CUpdate running_b(std::move(sources));
    EXPECT_EQ(GoBackVersion(running_b), built);
    // The menu names the kept version.
    const auto menu = ui::MenuWindow::Popup(*window, "main_menu.xml", 0, 0, nullptr);
    ASSERT_NE(menu, nullptr);
    PrepareGoBackItem(*menu, running_b);
    EXPECT_TRUE(menu->IsItemVisible(kGoBackItem));
    EXPECT_EQ(menu->ItemText(kGoBackItem), "Go back to version " + built);

    lumbra::test::RecordingWindow owner("GoBackOwner", "dlg_message.xml");
    ASSERT_TRUE(owner.Create(0, "", 0));
    const std::string question =
        app::FormatText(app::FormatText(app::GetText("GoBackAsk", "Message"), built), b);
    answer = app::IDNO;
    EXPECT_FALSE(GoBackToKeptVersion(owner.handle(), running_b));
    EXPECT_EQ(messages, std::vector<std::string>{question});

    // A kept folder changed after it was installed is not started.
    const std::string icon = kept + "/icons/corvane_16.png";
    const std::string original = ReadFile(icon);
    lumbra::test::WriteFile(icon, original + "x");
    messages.clear();
    answer = app::IDYES;
    EXPECT_FALSE(GoBackToKeptVersion(owner.handle(), running_b));
    EXPECT_EQ(messages,
              (std::vector<std::string>{question, app::GetText("GoBackFailed", "Message")}));
    EXPECT_EQ(lumbra::test::StampedVersion(folder + "/Corvane"), b);
    EXPECT_FALSE(RegistryText(kSkippedVersion).has_value());
    lumbra::test::WriteFile(icon, original);

    const lumbra::test::ScopedEnv no_launch("LUMBRA_SETUP_NO_LAUNCH", "1");
    messages.clear();
    EXPECT_TRUE(GoBackToKeptVersion(owner.handle(), running_b));
    EXPECT_TRUE(PumpUntil(
        [&] {
            return lumbra::test::StampedVersion(folder + "/Corvane") == built && !fs::exists(kept);
        },
        30000));
    std::vector<std::string> left;
    EXPECT_TRUE(PumpUntil(
        [&] {
            left.clear();
            for (const auto& entry : fs::directory_iterator(dir / "prefix")) {
                left.push_back(entry.path().filename().string());
            }
            return left == std::vector<std::string>{"LumbraKestrune"};
        },
        10000));
    EXPECT_EQ(left, std::vector<std::string>{"LumbraKestrune"});
    EXPECT_NE(ReadFile(folder + "/.lumbra-install").find("version=" + built), std::string::npos);
    EXPECT_EQ(ReadFile(DataFile("notes.txt")), "the user's own\n");
    EXPECT_EQ(RegistryText(kSkippedVersion), b);

    // A runs: nothing to go back to, and B is not offered by the day's check.
    UpdateSources a_sources = Sources();
    a_sources.program_folder = folder;
    a_sources.running_version = built;
    CUpdate running_a(std::move(a_sources));
    EXPECT_FALSE(GoBackVersion(running_a).has_value());
    const auto menu_a = ui::MenuWindow::Popup(*window, "main_menu.xml", 0, 0, nullptr);
    ASSERT_NE(menu_a, nullptr);
    PrepareGoBackItem(*menu_a, running_a);
    EXPECT_FALSE(menu_a->IsItemVisible(kGoBackItem));
    Publish(kSetup, SetupScript(), key);
    PublishRelease(1, {{"LumbraKestruneSetup.exe", kSetup, b}});
    window->messages.clear();
    RunCheck(running_a);
    EXPECT_EQ(NewVersionMessages(), 0);
}

TEST_F(UpdateCheckTest, NewVersionComesOnlyFromAnAcceptedRelease) {
    Publish(kSetup, SetupScript(), key);
    RecordSerial(20);
    const struct {
        const char* name;
        const char* page;                          // what newversion.htm announces
        std::optional<std::string> setup_version;  // none: no manifest at all
        std::uint64_t serial;
        bool other_key;
        bool newer;
    } cases[] = {
        {"a page above an older release", "9.9.9.9", "1.0.4.0", 20, false, false},
        {"a page above the running release", "9.9.9.9", "1.0.5.0", 21, false, false},
        {"a page and no release", "9.9.9.9", std::nullopt, 21, false, false},
        {"a newer release signed by another", "9.9.9.9", "1.0.6.0", 22, true, false},
        {"a newer release replayed", "1.0.6.0", "1.0.6.0", 19, false, false},
        {"a newer release below an old page", "1.0.0.0", "1.0.6.0", 22, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->messages.clear();
        PublishVersion(kNewVersion, c.page);
        fs::remove(dir / "release/kr/update/release.json");
        fs::remove(dir / "release/kr/update/release.json.sig");
        if (c.setup_version) {
            PublishRelease(c.serial, {{"LumbraKestruneSetup.exe", kSetup, *c.setup_version}},
                           c.other_key ? lumbra::test::SigningKey::Fresh() : key);
        }
        ++day;
        CUpdate updater(Sources());
        RunCheck(updater);
        EXPECT_EQ(NewVersionMessages(), c.newer ? 1 : 0);
        EXPECT_EQ(updater.HasNewVersion(), c.newer);
        EXPECT_NE(updater.OfferedVersion(), "9.9.9.9");
        if (c.newer) {
            EXPECT_EQ(updater.OfferedVersion(), *c.setup_version);
        }
    }
    EXPECT_EQ(server.CountOf(std::string("GET ") + kNewVersion), 0);
}

TEST_F(UpdateCheckTest, IsCheckingWhileTheCheckRuns) {
    PublishCatalog(std::string(256 * 1024, 'c'));
    server.SetPace(100);
    CUpdate updater(Sources());
    EXPECT_FALSE(updater.IsChecking());
    updater.StartDailyCheck(window->handle());
    EXPECT_TRUE(updater.IsChecking());
    server.SetPace(0);
    EXPECT_TRUE(PumpUntil([&] { return !updater.IsChecking(); }, 30000));
}

// The check is shown to stop by ending long before its catalog could have
// arrived, not by a clock: the end of the run also verifies and starts the
// 4 MiB setup, which on a busy machine alone took longer than any fixed
// bound on the whole end.
TEST_F(UpdateCheckTest, EndOfTheRunStopsTheCheckAndStartsAnAcceptedSetup) {
    // A release with the setup and a catalog that would take a minute to
    // arrive (256 chunks, one each 200 ms).
    Publish(kSetup, SetupScript(), key);
    catalog_manifest.AddFile("LumbraKestruneSetup.exe", dir / ("release" + std::string(kSetup)),
                             "1.0.6.0");
    PublishCatalog(std::string(4 << 20, 'c'));
    ASSERT_EQ(DownloadVerifiedFile(server.Url() + kSetup, DataFile("LumbraKestruneSetup.exe"),
                                   key.PublicKeyBase64(), nullptr, 0),
              provision::S_OK);
    KeepReleaseBeside(DataFile("LumbraKestruneSetup.exe"));
    server.SetPace(200);
    {
        CUpdate updater(Sources());
        updater.StartDailyCheck(window->handle());
        updater.SetRunSetupOnExit();
        // Ended within half the catalog's transfer time: it was stopped.
        EXPECT_TRUE(updater.Finish(25000));
    }
    server.SetPace(0);  // the server sends the rest of its answer to nobody, quickly
    EXPECT_TRUE(
        PumpUntil([&] { return fs::exists(DataFile("LumbraKestruneSetup.exe.ran")); }, 10000));
    EXPECT_EQ(ReadFile(DataFile("LumbraKestruneSetup.exe.ran")),
              "--replace\n" + app::App().program_folder + "\n");
    EXPECT_FALSE(fs::exists(DataFile("cd.dat.upd")));
    EXPECT_FALSE(fs::exists(DataFile("cd.dat")));
}

TEST_F(UpdateCheckTest, DownloadedInstallerIsOfferedAndStartsOnlyWhenItVerifies) {
    const std::string setup = DataFile("LumbraKestruneSetup.exe");
    const std::string config = DataFile("Config.ini");
    CUpdate updater(Sources());
    EXPECT_FALSE(updater.HasDownloadedInstaller());
    EXPECT_FALSE(updater.OfferDownloadedInstaller());
    EXPECT_TRUE(messages.empty());

    // The setup and the release it came from, as the update dialog leaves
    // them.
    const auto downloaded = [&](const std::string& bytes) {
        lumbra::test::WriteFile(setup, bytes);
        lumbra::test::WriteFile(setup + ".sig", key.Sign(bytes));
        KeepReleaseBeside(setup);
    };
    Publish(kSetup, SetupScript(), key);
    PublishRelease(5, {{"LumbraKestruneSetup.exe", kSetup, "1.0.6.0"}});
    downloaded(SetupScript());
    EXPECT_FALSE(updater.HasDownloadedInstaller());  // the setting is missing
    platform::ini::WriteText(config, "main", "HasNewInstaller", "1");
    EXPECT_TRUE(updater.HasDownloadedInstaller());

    answer = app::IDNO;
    EXPECT_FALSE(updater.OfferDownloadedInstaller());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], app::GetText("HasUpdate", "Message"));

    answer = app::IDYES;
    EXPECT_TRUE(updater.OfferDownloadedInstaller());
    EXPECT_TRUE(PumpUntil([&] { return fs::exists(setup + ".ran"); }, 10000));
    fs::remove(setup + ".ran");

    // Each of these is refused at the agreed start, and the file removed.
    const struct {
        const char* name;
        std::function<void()> change;
    } refused[] = {
        {"one changed byte", [&] { lumbra::test::WriteFile(setup, SetupScript() + "x"); }},
        {"a genuinely signed setup of an older release",
         [&] {
             PublishRelease(6, {{"LumbraKestruneSetup.exe", kSetup, "1.0.4.0"}});
             KeepReleaseBeside(setup);
         }},
        {"signed, but not the setup of its release",
         [&] { downloaded(SetupScript() + "# another\n"); }},
        {"a release older than one accepted since", [&] { RecordSerial(6); }},
        {"no release kept beside it", [&] { fs::remove(KeptReleasePath(setup)); }},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        RecordSerial(5);
        PublishRelease(5, {{"LumbraKestruneSetup.exe", kSetup, "1.0.6.0"}});
        downloaded(SetupScript());
        c.change();
        EXPECT_FALSE(updater.OfferDownloadedInstaller());
        EXPECT_FALSE(fs::exists(setup));
        EXPECT_FALSE(fs::exists(KeptReleasePath(setup)));
        Pump(200);
        EXPECT_FALSE(fs::exists(setup + ".ran"));
    }
}

}  // namespace
}  // namespace lumbra::update::test
