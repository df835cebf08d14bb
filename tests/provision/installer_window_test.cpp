// The installer dialog end to end: real windows, a real loopback server, the
// real 7-Zip library. What the user sees is read from the dialog's controls
// as they change.

#include <gtk/gtk.h>

#include <chrono>

#include "app/log_file.h"
#include "installer_test_fixture.h"
#include "platform/gobject_ptr.h"
#include "provision/bundle_urls.h"
#include "provision/install_job.h"
#include "provision/release_manifest.h"
#include "support/net_test_support.h"
#include "ui/folder_chooser.h"

namespace lumbra::provision::test {
namespace {

using Clock = std::chrono::steady_clock;

// The bar values of a run of views, split where the hint line changes.
struct Phases {
    // One entry for each run of views with the same hint, in order of appearance, so a hint that
    // comes back after another gets a second entry, as in Downloading, DownloadErr, Downloading,
    // Installing.
    std::vector<std::string> hints;
    // bars[i] holds the bar values seen while hints[i] was shown, so both vectors always have the
    // same length.
    std::vector<std::vector<int>> bars;
};
// Walks the views once and opens a new phase whenever the hint differs from the last phase's. For
// hints A, A, B, A with bars 0, 50, 0, 10 it gives hints {A, B, A} and bars {{0, 50}, {0}, {10}};
// no views give two empty vectors.
Phases SplitByHint(const std::vector<InstallerView>& views) {
    Phases phases;
    for (const InstallerView& view : views) {
        if (phases.hints.empty() || phases.hints.back() != view.hint) {
            phases.hints.push_back(view.hint);
            phases.bars.emplace_back();
        }
        // bars.back() exists here because the branch above always opens a phase on the first view.
        phases.bars.back().push_back(view.bar);
    }
    return phases;
}

// Only used to print a phase in a failure message. Each value is followed by a space, so {0, 40,
// 100} becomes "0 40 100 ", and an empty phase gives an empty string.
std::string Join(const std::vector<int>& bars) {
    std::string text;
    for (const int bar : bars) {
        text += std::to_string(bar) + " ";
    }
    return text;
}

// The names of the 7z archives anywhere below a folder.
std::vector<std::string> ArchivesIn(const fs::path& folder) {
    std::vector<std::string> found;
    // Yields full paths rather than bare names, so a failing check prints where each archive lies.
    // The extension match is case-sensitive, and the iterator throws if the folder does not exist.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".7z") {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

// True only when no value is below the one before it and there are at least three values ending at
// 100. Equal steps are allowed: {0, 50, 100} passes, {0, 100} has too few values, and {0, 60, 40,
// 100} drops.
bool RisesTo100(const std::vector<int>& bars) {
    for (std::size_t i = 1; i < bars.size(); ++i) {
        if (bars[i] < bars[i - 1]) {
            return false;
        }
    }
    return bars.size() >= 3 && bars.back() == 100;
}

TEST_F(InstallerTest, BarFollowsTheDownloadThenTheExtractionAndTheBundleIsPutInPlace) {
    // The old files are laid down first so the test can show they are replaced as a whole rather
    // than merged.
    MakePreviousInstallation();
    MakeBundle("plugin.7z", true);
    server.SetPace(2);  // a few hundred reports instead of a handful

    RunInstaller(BundleUrl("plugin.7z"), access);

    const Phases phases = SplitByHint(views);
    // An assert, because the checks below index bars[0] and bars[1]: exactly two phases, download
    // then extraction, with no error hint between them.
    ASSERT_EQ(phases.hints, (std::vector<std::string>{Downloading(), Installing()}));
    // Each phase starts again from 0, so the bar is reset when extraction begins instead of
    // staying at the download's 100.
    EXPECT_EQ(phases.bars[0].front(), 0);
    EXPECT_TRUE(RisesTo100(phases.bars[0])) << Join(phases.bars[0]);
    EXPECT_EQ(phases.bars[1].front(), 0);
    EXPECT_TRUE(RisesTo100(phases.bars[1])) << Join(phases.bars[1]);
    // The modal hook records every message box, so an empty list means none was opened on success.
    EXPECT_TRUE(messages.empty());

    // The new bundle replaced the old one as a whole, after the signed
    // manifest was read; the archive is gone, and nothing went through the
    // shared temporary folder.
    EXPECT_EQ(ReadFile(dir / "data/plugin/node_modules/kestrune/kestrune.mjs"), "// new gateway\n");
    EXPECT_FALSE(fs::exists(dir / "data/plugin/old-only.txt"));
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(ArchivesIn(dir / "data"), std::vector<std::string>{});
    // tmp is the TMPDIR set in SetUp, so an empty folder means the installer wrote nothing there.
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    // The manifest and its signature are fetched before the bundle. For this program the bundle
    // gets a HEAD before its GET.
    EXPECT_EQ(server.Requests(),
              (std::vector<std::string>{"GET release.json", "GET release.json.sig",
                                        "HEAD plugin.7z", "GET plugin.7z"}));
    // The dialog closed by itself after success; no test code clicked anything.
    EXPECT_EQ(ui::FindWindow(kInstallerWindowClass), 0u);
}

TEST_F(InstallerTest, ParletteFetchesTheDownloadServersAddressOverHttp) {
    // Switching the program changes where the bundle comes from. Parlette makes no HEAD request,
    // and the installer is given empty object-store access.
    app::App().program = app::ProgramKind::Parlette;
    const std::string engine = dir / "engine.so";
    WriteFile(engine, "not the store's business");
    MakeBundle("Edge.7z", false, engine);

    RunInstaller(BundleUrl(kEdgeBundle), {});

    EXPECT_EQ(ReadFile(dir / "data/Edge/msedge.dll"), "not the store's business");
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"GET release.json",
                                                           "GET release.json.sig", "GET Edge.7z"}));
    EXPECT_EQ(SplitByHint(views).hints, (std::vector<std::string>{Downloading(), Installing()}));
    EXPECT_TRUE(messages.empty());
}

TEST_F(InstallerTest, FailedDownloadHidesTheBarAndWaitsForTheUser) {
    struct Case {
        const char* label;
        app::ProgramKind program;
        std::string url;
    };
    const Case cases[] = {
        {"object missing from the store", app::ProgramKind::Corvane, BundleUrl("plugin.7z")},
        {"file missing from the download server", app::ProgramKind::Parlette,
         BundleUrl(kEdgeBundle)},
        {"a bare bundle name is no address", app::ProgramKind::Parlette, kEdgeBundle},
    };
    // The release lists both bundles; the servers just do not have them.
    for (const char* name : {"plugin.7z", kEdgeBundle}) {
        // Made-up sizes and hashes are enough here, because neither bundle is ever served, so only
        // the manifest names them.
        manifest.Add(name, {1024, std::string(64, 'a'), "1.0.0.0"});
    }
    PublishManifest();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        app::App().program = c.program;
        // Cleared on each case so that views.back() below belongs to this case.
        views.clear();
        bool open_after_failure = false;
        on_view = [&](const InstallerView& view) {
            // Pump(500) first gives the dialog time to close itself if it would. The explicit
            // close click then lets RunInstaller return; without it, the watchdog would fail the
            // test after 60 s.
            if (!view.bar_visible) {
                ui::Dispatch([&] {
                    Pump(500);
                    open_after_failure = Dialog() != nullptr;
                    ClickSoon("btnClose");
                });
            }
        };
        RunInstaller(c.url, access);

        ASSERT_FALSE(views.empty());
        EXPECT_FALSE(views.back().bar_visible);
        EXPECT_EQ(views.back().hint, app::GetText("DownloadErr", "Message"));
        EXPECT_TRUE(open_after_failure);
        EXPECT_TRUE(messages.empty());
        // No previous installation was made here, so the data folder must still be free of both
        // bundles' folders after the failure.
        EXPECT_FALSE(fs::exists(dir / "data/plugin"));
        EXPECT_FALSE(fs::exists(dir / "data/Edge"));
    }
}

TEST_F(InstallerTest, StoppingTheDownloadKeepsThePreviousInstallationAndSaysNothing) {
    MakePreviousInstallation();
    MakeBundle("plugin.7z", true);
    server.SetPace(20);  // 8 MiB in 64 KiB steps: several seconds
    // Both buttons stop, and so does the window manager's close.
    const std::function<void()> stops[] = {
        [] { ClickSoon("btnStop"); },
        [] { ClickSoon("btnClose"); },
        [] {
            ui::Dispatch([] {
                if (ui::Window* dialog = Dialog()) {
                    gtk_window_close(dialog->gtk_window());
                }
            });
        },
    };
    // Each way of stopping runs a full installer of its own, with views and the asked flag reset.
    for (const auto& stop : stops) {
        views.clear();
        bool asked = false;
        on_view = [&](const InstallerView& view) {
            // Waits until the download is underway, and the asked guard keeps later views from
            // calling stop again.
            if (!asked && view.bar >= 5) {
                asked = true;
                stop();
            }
        };
        const auto start = Clock::now();
        RunInstaller(BundleUrl("plugin.7z"), access);

        EXPECT_TRUE(asked);
        // The run must end soon after the stop, not run the download to the end or wait for the
        // watchdog's 60 s.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
        // Only the download phase appears, so extraction never began.
        EXPECT_EQ(SplitByHint(views).hints, std::vector<std::string>{Downloading()});
        EXPECT_TRUE(messages.empty());
        EXPECT_TRUE(PreviousInstallationIntact());
        EXPECT_TRUE(Leftovers().empty());
        EXPECT_EQ(ui::FindWindow(kInstallerWindowClass), 0u);
    }
}

TEST_F(InstallerTest, StoppingTheExtractionKeepsThePreviousInstallationAndSaysInstallSDKFail) {
    MakePreviousInstallation();
    // Uses the prebuilt bundle rather than MakeBundle; the checks below expect its installation to
    // contain plugin/node.
    Publish("plugin.7z", BUNDLES_DIR "/plugin.7z");
    bool asked = false;
    on_view = [&](const InstallerView& view) {
        // Stops only once extraction is reporting: the Installing hint has replaced the download
        // hint and the bar has moved.
        if (!asked && view.hint == Installing() && view.bar >= 1) {
            asked = true;
            ClickSoon("btnStop");
        }
    };
    RunInstaller(BundleUrl("plugin.7z"), access);

    ASSERT_TRUE(asked);
    // Exactly one message box, InstallSDKFail, and the modal hook answered it with btnYes.
    EXPECT_EQ(messages, std::vector<std::string>{app::GetText("InstallSDKFail", "Message")});
    EXPECT_TRUE(PreviousInstallationIntact());
    EXPECT_FALSE(fs::exists(dir / "data/plugin/node"));
    EXPECT_TRUE(Leftovers().empty());

    // The next dialog starts with the stop flag cleared and installs.
    views.clear();
    // Without clearing it, the observer would stop this second run as well.
    on_view = nullptr;
    messages.clear();
    RunInstaller(BundleUrl("plugin.7z"), access);
    EXPECT_TRUE(messages.empty());
    // SetUp and TearDown clear the stop flag only around the whole test, so this install shows
    // that the installer itself starts the second dialog with the flag cleared.
    EXPECT_TRUE(fs::exists(dir / "data/plugin/node"));
    EXPECT_TRUE(fs::exists(dir / "data/plugin/node_modules/kestrune/kestrune.mjs"));
    EXPECT_FALSE(fs::exists(dir / "data/plugin/old-only.txt"));
}

TEST_F(InstallerTest, FailedExtractionShowsItsMessageThenInstallSDKFailAndCloses) {
    struct Case {
        const char* label;
        std::function<void()> arrange;
        const char* first_message;
    };
    const Case cases[] = {
        {"not an archive",
         [this] {
             // Served under the bundle's name and listed in the manifest, so download and
             // verification pass and only extraction fails.
             WriteFile(dir / "broken.7z", "not a 7z archive at all");
             Publish("plugin.7z", dir / "broken.7z");
         },
         "InstalledFailed"},
        {"7-Zip library missing",
         [this] {
             // Only 1024 bulk bytes keep the run short. Removing the library link lasts for the
             // rest of the test, so this case must stay last in the table.
             MakeBundle("plugin.7z", true, "", 1024);
             fs::remove(dir / "program/7z.so");
         },
         "7zDLLLost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Rewrites the old files for each case, so the intact-check compares against fresh
        // content.
        MakePreviousInstallation();
        messages.clear();
        c.arrange();

        RunInstaller(BundleUrl("plugin.7z"), access);

        // Two boxes in order: the case's own message first, then InstallSDKFail.
        EXPECT_EQ(messages, (std::vector<std::string>{app::GetText(c.first_message, "Message"),
                                                      app::GetText("InstallSDKFail", "Message")}));
        EXPECT_TRUE(PreviousInstallationIntact());
        EXPECT_TRUE(Leftovers().empty());
        EXPECT_EQ(ui::FindWindow(kInstallerWindowClass), 0u);
    }
}

// Whatever stands in the shared temporary folder under a bundle's name (as
// another local user could plant it) has no say in the installation.
TEST_F(InstallerTest, APlantedFileInTheTemporaryFolderDoesNotBlockTheInstallation) {
    // A folder with the bundle's name and a file with an installer-like name sit in the temporary
    // folder before the run.
    fs::create_directories(dir / "tmp/plugin.7z/planted");
    WriteFile(dir / "tmp/downloadinstall.exe", "planted");
    MakeBundle("plugin.7z", true, "", 1024);
    // A failed download would wait for the user.
    on_view = [](const InstallerView& view) {
        if (!view.bar_visible) {
            ClickSoon("btnClose");
        }
    };

    RunInstaller(BundleUrl("plugin.7z"), access);

    // Either no view was recorded, or the last one still shows the bar; no failure view ended the
    // run.
    EXPECT_TRUE(views.empty() || views.back().bar_visible);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(ReadFile(dir / "data/plugin/node_modules/kestrune/kestrune.mjs"), "// new gateway\n");
    // The planted entries are left exactly as they were.
    EXPECT_TRUE(fs::exists(dir / "tmp/plugin.7z/planted"));
    EXPECT_EQ(ReadFile(dir / "tmp/downloadinstall.exe"), "planted");
}

// Bytes that do not match the signed release, or a release that does not
// verify, install nothing: the previous installation stays, the archive is
// gone, and the hint line says why.
TEST_F(InstallerTest, WhatDoesNotMatchTheSignedReleaseIsRefusedAndNothingIsInstalled) {
    struct Case {
        const char* label;
        std::function<void()> arrange;
        const char* hint;
        bool fetched;  // the bundle itself was downloaded
    };
    // One path shared by the cases; each case that uses it writes it anew.
    const std::string tampered = dir / "tampered.7z";
    const Case cases[] = {
        {"a bundle whose bytes were changed",
         [&] {
             // The same size, one byte different, served in place of the
             // published bundle.
             std::string bytes = ReadFile(dir / "plugin.7z");
             // Flips the lowest bit of the middle byte, so the size still matches and only the
             // hash can reveal the change.
             bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
             WriteFile(tampered, bytes);
             server.Serve("plugin.7z", tampered);
         },
         "DownloadNotVerified", true},
        {"a bundle of another size",
         [&] {
             // Four bytes longer than the published bundle.
             WriteFile(tampered, ReadFile(dir / "plugin.7z") + "tail");
             server.Serve("plugin.7z", tampered);
         },
         "DownloadNotVerified", true},
        {"a manifest signed with another key",
         [&] { manifest.WriteTo(dir / "release", lumbra::test::SigningKey::Fresh()); },
         "DownloadNotVerified", false},
        {"a manifest changed after signing to name changed bytes",
         [&] {
             // The served bytes are altered, and the manifest's hash is swapped to match them, so
             // the signature over the manifest no longer verifies and the bundle is never fetched.
             std::string bytes = ReadFile(dir / "plugin.7z");
             bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
             WriteFile(tampered, bytes);
             server.Serve("plugin.7z", tampered);
             std::string json = ReadFile(dir / "release/release.json");
             const std::string genuine = *FileSha256(dir / "plugin.7z");
             json.replace(json.find(genuine), genuine.size(), *FileSha256(tampered));
             WriteFile(dir / "release/release.json", json);
         },
         "DownloadNotVerified", false},
        {"an older release than one seen before",
         [&] {
             // Reads a manifest numbered 101 through the current-user store, so the store
             // remembers 101 and the served 100 counts as older.
             lumbra::test::ManifestWriter newer(101);
             newer.WriteTo(dir / "newer");
             ManifestSource source{lumbra::test::SigningKey::Fixture().PublicKeyBase64(),
                                   platform::RegistryStore::ForCurrentUser(), ""};
             ASSERT_TRUE(ReadReleaseManifest(dir / "newer", source));
         },
         "DownloadNotVerified", false},
        {"a manifest of another product",
         [&] {
             lumbra::test::ManifestWriter other(100);
             other.set_product("SomethingElse").AddFile("plugin.7z", dir / "plugin.7z");
             other.WriteTo(dir / "release");
         },
         "DownloadNotVerified", false},
        {"a release that does not list the bundle",
         [&] { lumbra::test::ManifestWriter(100).WriteTo(dir / "release"); }, "DownloadNotVerified",
         false},
        {"no release manifest at all", [&] { fs::remove(dir / "release/release.json"); },
         "DownloadErr", false},
        {"a build that trusts no key", [&] { app::App().deployment.update_public_key.clear(); },
         "NoReleaseKey", false},
    };
    const std::string key = app::App().deployment.update_public_key;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Removing the store file keeps the remembered release number from one case from carrying
        // into the next.
        fs::remove(platform::RegistryStore::ForCurrentUser().file());
        app::App().deployment.update_public_key = key;
        // A fresh writer per case, so no earlier case's entries or product remain.
        manifest = lumbra::test::ManifestWriter(100);
        // Republishes and re-signs the manifest before arrange runs, so the case's tampering
        // always comes after a good release.
        MakeBundle("plugin.7z", true, "", 1024);
        MakePreviousInstallation();
        c.arrange();
        // Only requests made after this point count toward whether this case fetched the bundle.
        const std::size_t requests_before = server.Requests().size();
        views.clear();
        on_view = [&](const InstallerView& view) {
            if (!view.bar_visible) {
                ClickSoon("btnClose");
            }
        };

        RunInstaller(BundleUrl("plugin.7z"), access);

        ASSERT_FALSE(views.empty());
        EXPECT_FALSE(views.back().bar_visible);
        EXPECT_EQ(views.back().hint, app::GetText(c.hint, "Message"));
        EXPECT_TRUE(messages.empty());
        EXPECT_TRUE(PreviousInstallationIntact());
        EXPECT_TRUE(Leftovers().empty());
        EXPECT_EQ(ArchivesIn(dir / "data"), std::vector<std::string>{});
        const auto requests = server.Requests();
        const bool fetched = std::find(requests.begin() + requests_before, requests.end(),
                                       "GET plugin.7z") != requests.end();
        EXPECT_EQ(fetched, c.fetched);
    }
}

// A release folder beside the program (a USB stick's copy, say) installs with
// no server reachable, checked exactly as a download: a changed bundle in it
// is refused and nothing is installed.
TEST_F(InstallerTest, AReleaseFolderBesideTheProgramInstallsWithoutAnyServer) {
    const std::string bundle = MakeBundle("plugin.7z", true, "", 1 << 20);
    const std::string offline = dir / "program/offline";
    fs::create_directories(offline);
    // The signed manifest and signature are copied unchanged beside the program; only the bundle
    // next to them is altered.
    for (const char* name : {kReleaseManifestName, kReleaseSignatureName}) {
        fs::copy_file(dir / ("release/" + std::string(name)), offline + "/" + name);
    }
    std::string changed = ReadFile(bundle);
    changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x01);
    WriteFile(offline + "/plugin.7z", changed);
    // Every server is out of reach.
    const std::string nowhere =
        "http://127.0.0.1:" + std::to_string(lumbra::test::UnusedLoopbackPort());
    app::App().deployment.object_store_endpoint_form = nowhere;
    app::App().deployment.update_server = nowhere;
    app::App().deployment.download_server = nowhere;

    on_view = [&](const InstallerView& view) {
        if (!view.bar_visible) {
            ui::Dispatch([&] { ClickSoon("btnClose"); });
        }
    };
    RunInstaller(BundleUrl("plugin.7z"), access);
    ASSERT_FALSE(views.empty());
    // The local bundle is checked against the signed manifest and refused, just as a download
    // would be.
    EXPECT_EQ(views.back().hint, app::GetText("DownloadNotVerified", "Message"));
    EXPECT_FALSE(fs::exists(dir / "data/plugin"));

    // One far larger than the release names (3 GiB, sparse here) is refused
    // before a byte of it is copied into the data folder.
    app::SetLogPath(dir / "run.dat");
    // The size is grown to 3 GiB; the test expects a refusal before any copying.
    fs::resize_file(offline + "/plugin.7z", std::uintmax_t{3} << 30);
    views.clear();
    RunInstaller(BundleUrl("plugin.7z"), access);
    EXPECT_NE(ReadFile(dir / "run.dat")
                  .find("plugin.7z in the release folder " + offline +
                        " is not the size the release names"),
              std::string::npos)
        << ReadFile(dir / "run.dat");
    EXPECT_FALSE(fs::exists(dir / "data/plugin"));

    // The genuine bundle overwrites the altered one, and this third run installs.
    fs::copy_file(bundle, offline + "/plugin.7z", fs::copy_options::overwrite_existing);
    views.clear();
    on_view = nullptr;
    RunInstaller(BundleUrl("plugin.7z"), access);
    EXPECT_EQ(SplitByHint(views).hints, (std::vector<std::string>{Downloading(), Installing()}));
    EXPECT_EQ(ReadFile(dir / "data/plugin/node_modules/kestrune/kestrune.mjs"), "// new gateway\n");
    EXPECT_TRUE(messages.empty());
    // Every server pointed nowhere before the first run, so not one request reached the loopback
    // server.
    EXPECT_TRUE(server.Requests().empty());
}

// With no server in reach the download fails; the user then points the
// installer at a release folder (a USB stick, say), which installs.
TEST_F(InstallerTest, AfterAFailedDownloadAChosenReleaseFolderInstalls) {
    const std::string bundle = MakeBundle("plugin.7z", true, "", 1 << 20);
    const std::string stick = dir / "stick";
    fs::create_directories(stick);
    for (const char* name : {kReleaseManifestName, kReleaseSignatureName}) {
        fs::copy_file(dir / ("release/" + std::string(name)), stick + "/" + name);
    }
    fs::copy_file(bundle, stick + "/plugin.7z");
    const std::string nowhere =
        "http://127.0.0.1:" + std::to_string(lumbra::test::UnusedLoopbackPort());
    // Only the object store and update server are moved; the download server is left as it is.
    app::App().deployment.object_store_endpoint_form = nowhere;
    app::App().deployment.update_server = nowhere;

    bool chose = false;
    // Reacts only to the first failure view. The folder answer is set before the click, so the
    // chooser returns the stick.
    on_view = [&](const InstallerView& view) {
        if (!view.bar_visible && !chose) {
            chose = true;
            ui::Dispatch([&] {
                ui::SetNextFolderAnswer(stick);
                if (ui::Window* dialog = Dialog()) {
                    dialog->FindControlAs<ui::Button>("btnFromFolder")->Click();
                }
            });
        }
    };
    RunInstaller(BundleUrl("plugin.7z"), access);
    EXPECT_TRUE(chose);
    // Four phases: a failed download, the error hint, then the folder install's download and
    // extraction.
    EXPECT_EQ(SplitByHint(views).hints,
              (std::vector<std::string>{Downloading(), app::GetText("DownloadErr", "Message"),
                                        Downloading(), Installing()}));
    EXPECT_EQ(ReadFile(dir / "data/plugin/node_modules/kestrune/kestrune.mjs"), "// new gateway\n");
    EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace lumbra::provision::test
