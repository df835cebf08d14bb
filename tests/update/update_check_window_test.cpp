// The daily update check against a loopback update server: once per day of
// the month, the catalog refreshed, a published patch library fetched once
// and loaded only when its signature verifies, the main window told about a
// newer version only with automatic updates on; the offer of a downloaded
// setup program at start-up and its start when the checker ends.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/language_file.h"
#include "platform/ini_file.h"
#include "provision/release_manifest.h"
#include "update/verified_download.h"
#include "update_window_fixture.h"

namespace lumbra::update::test {
namespace {

constexpr char kCatalog[] = "/kr/cd.cab";
constexpr char kNewVersion[] = "/kr/update/newversion.htm";
constexpr char kPatchVersion[] = "/vx/update/patchversion.htm";
constexpr char kPatch[] = "/vx/update/patch.dll.cab";
constexpr char kSetup[] = "/kr/update/LumbraKestruneSetup.exe";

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
                                              platform::RegistryStore(dir / "registry.ini")};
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
    PublishVersion(kPatchVersion, "1.0.0.1");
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
    EXPECT_EQ(server.CountOf(std::string("GET ") + kPatchVersion), 4);
}

TEST_F(UpdateCheckTest, NewVersionIsPostedOnlyWithAutomaticUpdatesOn) {
    const struct {
        bool automatic;
        const char* published;
        int posted;
        int asked;  // how often the new-version page was read
    } cases[] = {
        {true, "1.0.6.0", 1, 1},
        {true, "1.0.5.0", 0, 1},
        {true, "1.0.5", 0, 1},
        {false, "1.0.6.0", 0, 0},
    };
    PublishCatalog("[catalog]\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.published) + (c.automatic ? " automatic" : " by hand"));
        window->messages.clear();
        const int asked_before = server.CountOf(std::string("GET ") + kNewVersion);
        const int catalog_before = server.CountOf(std::string("GET ") + kCatalog);
        PublishVersion(kNewVersion, c.published);
        automatic = c.automatic;
        ++day;
        CUpdate updater(Sources());
        RunCheck(updater);
        EXPECT_EQ(NewVersionMessages(), c.posted);
        EXPECT_EQ(server.CountOf(std::string("GET ") + kNewVersion) - asked_before, c.asked);
        // The catalog is refreshed either way.
        EXPECT_EQ(server.CountOf(std::string("GET ") + kCatalog) - catalog_before, 1);
    }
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

TEST_F(UpdateCheckTest, EndOfTheRunStopsTheCheckAndStartsAnAcceptedSetup) {
    Publish(kSetup, SetupScript(), key);
    ASSERT_EQ(DownloadVerifiedFile(server.Url() + kSetup, DataFile("LumbraKestruneSetup.exe"),
                                   key.PublicKeyBase64(), nullptr, 0),
              provision::S_OK);
    // A catalog that would take a minute to arrive.
    PublishCatalog(std::string(4 << 20, 'c'));
    server.SetPace(200);
    {
        CUpdate updater(Sources());
        updater.StartDailyCheck(window->handle());
        updater.SetRunSetupOnExit();
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(updater.Finish(5000));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    }
    server.SetPace(0);  // the server sends the rest of its answer to nobody, quickly
    EXPECT_TRUE(
        PumpUntil([&] { return fs::exists(DataFile("LumbraKestruneSetup.exe.ran")); }, 10000));
    EXPECT_EQ(ReadFile(DataFile("LumbraKestruneSetup.exe.ran")),
              "--replace\n" + app::App().program_folder + "\n");
    EXPECT_FALSE(fs::exists(DataFile("cd.dat.upd")));
}

TEST_F(UpdateCheckTest, DownloadedInstallerIsOfferedAndStartsOnlyWhenItVerifies) {
    const std::string setup = DataFile("LumbraKestruneSetup.exe");
    const std::string config = DataFile("Config.ini");
    CUpdate updater(Sources());
    EXPECT_FALSE(updater.HasDownloadedInstaller());
    EXPECT_FALSE(updater.OfferDownloadedInstaller());
    EXPECT_TRUE(messages.empty());

    lumbra::test::WriteFile(setup, SetupScript());
    lumbra::test::WriteFile(setup + ".sig", key.Sign(SetupScript()));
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

    // One changed byte: the agreed start is refused and the file removed.
    fs::remove(setup + ".ran");
    lumbra::test::WriteFile(setup, SetupScript() + "x");
    EXPECT_FALSE(updater.OfferDownloadedInstaller());
    EXPECT_FALSE(fs::exists(setup));
    Pump(200);
    EXPECT_FALSE(fs::exists(setup + ".ran"));
}

}  // namespace
}  // namespace lumbra::update::test
