// The installer dialog end to end: real windows, a real loopback server, the
// real 7-Zip library. What the user sees is read from the dialog's controls
// as they change.

#include <gtk/gtk.h>

#include <chrono>

#include "installer_test_fixture.h"
#include "platform/gobject_ptr.h"
#include "provision/bundle_urls.h"
#include "provision/install_job.h"

namespace lumbra::provision::test {
namespace {

using Clock = std::chrono::steady_clock;

// The bar values of a run of views, split where the hint line changes.
struct Phases {
    std::vector<std::string> hints;
    std::vector<std::vector<int>> bars;
};
Phases SplitByHint(const std::vector<InstallerView>& views) {
    Phases phases;
    for (const InstallerView& view : views) {
        if (phases.hints.empty() || phases.hints.back() != view.hint) {
            phases.hints.push_back(view.hint);
            phases.bars.emplace_back();
        }
        phases.bars.back().push_back(view.bar);
    }
    return phases;
}

std::string Join(const std::vector<int>& bars) {
    std::string text;
    for (const int bar : bars) {
        text += std::to_string(bar) + " ";
    }
    return text;
}

bool RisesTo100(const std::vector<int>& bars) {
    for (std::size_t i = 1; i < bars.size(); ++i) {
        if (bars[i] < bars[i - 1]) {
            return false;
        }
    }
    return bars.size() >= 3 && bars.back() == 100;
}

TEST_F(InstallerTest, BarFollowsTheDownloadThenTheExtractionAndTheBundleIsPutInPlace) {
    MakePreviousInstallation();
    MakeBundle("plugin.7z", true);
    server.SetPace(2);  // a few hundred reports instead of a handful

    RunInstaller(BundleUrl("plugin.7z"), access);

    const Phases phases = SplitByHint(views);
    ASSERT_EQ(phases.hints, (std::vector<std::string>{Downloading(), Installing()}));
    EXPECT_EQ(phases.bars[0].front(), 0);
    EXPECT_TRUE(RisesTo100(phases.bars[0])) << Join(phases.bars[0]);
    EXPECT_EQ(phases.bars[1].front(), 0);
    EXPECT_TRUE(RisesTo100(phases.bars[1])) << Join(phases.bars[1]);
    EXPECT_TRUE(messages.empty());

    // The new bundle replaced the old one as a whole; the archive stays in
    // the temporary folder.
    EXPECT_EQ(ReadFile(dir / "data/plugin/node_modules/kestrune/kestrune.mjs"), "// new gateway\n");
    EXPECT_FALSE(fs::exists(dir / "data/plugin/old-only.txt"));
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_TRUE(fs::exists(dir / "tmp/plugin.7z"));
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"HEAD plugin.7z", "GET plugin.7z"}));
    EXPECT_EQ(ui::FindWindow(kInstallerWindowClass), 0u);
}

TEST_F(InstallerTest, ParletteFetchesTheDownloadServersAddressOverHttp) {
    app::App().program = app::ProgramKind::Parlette;
    const std::string engine = dir / "engine.so";
    WriteFile(engine, "not the store's business");
    MakeBundle("Edge.7z", false, engine);

    RunInstaller(BundleUrl(kEdgeBundle), {});

    EXPECT_EQ(ReadFile(dir / "data/Edge/msedge.dll"), "not the store's business");
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"GET Edge.7z"}));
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        app::App().program = c.program;
        views.clear();
        bool open_after_failure = false;
        on_view = [&](const InstallerView& view) {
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
    for (const auto& stop : stops) {
        views.clear();
        bool asked = false;
        on_view = [&](const InstallerView& view) {
            if (!asked && view.bar >= 5) {
                asked = true;
                stop();
            }
        };
        const auto start = Clock::now();
        RunInstaller(BundleUrl("plugin.7z"), access);

        EXPECT_TRUE(asked);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(SplitByHint(views).hints, std::vector<std::string>{Downloading()});
        EXPECT_TRUE(messages.empty());
        EXPECT_TRUE(PreviousInstallationIntact());
        EXPECT_TRUE(Leftovers().empty());
        EXPECT_EQ(ui::FindWindow(kInstallerWindowClass), 0u);
    }
}

TEST_F(InstallerTest, StoppingTheExtractionKeepsThePreviousInstallationAndSaysInstallSDKFail) {
    MakePreviousInstallation();
    server.Serve("plugin.7z", BUNDLES_DIR "/plugin.7z");
    bool asked = false;
    on_view = [&](const InstallerView& view) {
        if (!asked && view.hint == Installing() && view.bar >= 1) {
            asked = true;
            ClickSoon("btnStop");
        }
    };
    RunInstaller(BundleUrl("plugin.7z"), access);

    ASSERT_TRUE(asked);
    EXPECT_EQ(messages, std::vector<std::string>{app::GetText("InstallSDKFail", "Message")});
    EXPECT_TRUE(PreviousInstallationIntact());
    EXPECT_FALSE(fs::exists(dir / "data/plugin/node"));
    EXPECT_TRUE(Leftovers().empty());

    // The next dialog starts with the stop flag cleared and installs.
    views.clear();
    on_view = nullptr;
    messages.clear();
    RunInstaller(BundleUrl("plugin.7z"), access);
    EXPECT_TRUE(messages.empty());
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
        {"not an archive", [this] { WriteFile(dir / "broken.7z", "not a 7z archive at all"); },
         "InstalledFailed"},
        {"7-Zip library missing",
         [this] {
             MakeBundle("plugin.7z", true, "", 1024);
             fs::remove(dir / "program/7z.so");
         },
         "7zDLLLost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MakePreviousInstallation();
        server.Serve("plugin.7z", dir / "broken.7z");
        messages.clear();
        c.arrange();

        RunInstaller(BundleUrl("plugin.7z"), access);

        EXPECT_EQ(messages, (std::vector<std::string>{app::GetText(c.first_message, "Message"),
                                                      app::GetText("InstallSDKFail", "Message")}));
        EXPECT_TRUE(PreviousInstallationIntact());
        EXPECT_TRUE(Leftovers().empty());
        EXPECT_EQ(ui::FindWindow(kInstallerWindowClass), 0u);
    }
}

TEST_F(InstallerTest, TemporaryFileIsTheAddresssLastSegment) {
    const std::string temp = dir / "tmp";
    EXPECT_EQ(InstallJob::TemporaryFile("http://host/onlineinst/kr/plugin2.7z"),
              temp + "/plugin2.7z");
    EXPECT_EQ(InstallJob::TemporaryFile("Edge.7z"), temp + "/downloadinstall.exe");
}

}  // namespace
}  // namespace lumbra::provision::test
