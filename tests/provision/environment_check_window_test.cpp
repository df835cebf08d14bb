// The runtime checks with real probes (the system's WebKitGTK, a private
// engine library loaded for real), real installer dialogs and bundles from
// a loopback server. The installed runtime is switched off by the product's
// test switch where a machine without one is needed.

#include "installer_test_fixture.h"
#include "provision/bundle_urls.h"
#include "web/webview2/runtime/environment.h"

namespace lumbra::provision::test {
namespace {

class EnvironmentCheckTest : public InstallerTest {
  protected:
    // The modal hook answers every message dialog with Yes after recording its text, and counts
    // installer windows, stopping them when stop_installers is set.
    void SetUp() override {
        InstallerTest::SetUp();
        ui::Window::SetModalHook([this](ui::Window& window) {
            if (auto* message = dynamic_cast<app::CMessageDlg*>(&window)) {
                messages.push_back(message->FindControl("context")->GetText());
                message->FindControlAs<ui::Button>("btnYes")->Click();
            } else if (dynamic_cast<CInstEdge*>(&window) != nullptr) {
                ++dialogs;
                if (stop_installers) {
                    // The stop click is deferred because the installer window must first start its
                    // download; the slowed server keeps the download running when it lands.
                    ClickSoon("btnStop");
                }
            }
        });
    }

    // The switch stays set until the fixture is torn down, since the ScopedEnv is held in a
    // member.
    void WithoutInstalledRuntime() {
        no_runtime_ =
            std::make_unique<lumbra::test::ScopedEnv>(ui::webview2::kNoInstalledRuntimeSwitch, "1");
    }
    // The bundles fetched (the release manifest that comes before each is
    // left out).
    std::vector<std::string> Downloads() {
        std::vector<std::string> names;
        for (const std::string& request : server.Requests()) {
            // Only GET requests ending in .7z count, and substr(4) strips the "GET " prefix from
            // what is kept.
            if (request.starts_with("GET ") && request.ends_with(".7z")) {
                names.push_back(request.substr(4));
            }
        }
        return names;
    }
    bool EntryFileInstalled() { return fs::exists(GatewayEntryFile(app::App())); }

    int dialogs = 0;
    bool stop_installers = false;

  private:
    std::unique_ptr<lumbra::test::ScopedEnv> no_runtime_;
};

TEST_F(EnvironmentCheckTest, ProbeCreatesTheInstalledOrThePrivateEnvironment) {
    const std::string with_engine = dir / "with-engine/";
    const std::string with_text = dir / "with-text/";
    fs::create_directories(with_engine);
    fs::copy_file(MSEDGE_ENGINE, with_engine + "msedge.dll");
    WriteFile(with_text + "msedge.dll", "not a library");

    // A nullopt folder asks for the installed runtime; a folder asks for the engine library in it.
    EXPECT_EQ(ProbeWebView2(std::nullopt), 1);
    EXPECT_EQ(ProbeWebView2(with_engine), 1);
    // A file with the engine's name that is not a library does not count, any more than a missing
    // folder.
    EXPECT_EQ(ProbeWebView2(with_text), 0);
    EXPECT_EQ(ProbeWebView2(dir / "missing/"), 0);
    WithoutInstalledRuntime();
    // Once the switch is on, the installed runtime is no longer found, but the private engine
    // still is.
    EXPECT_EQ(ProbeWebView2(std::nullopt), 0);
    EXPECT_EQ(ProbeWebView2(with_engine), 1);
}

TEST_F(EnvironmentCheckTest, BundleChoiceFollowsTheRuntimeAndTheSystem) {
    EXPECT_EQ(ChooseRuntimeBundle(true, true), "plugin.7z");
    EXPECT_EQ(ChooseRuntimeBundle(true, false), "plugin.7z");
    EXPECT_EQ(ChooseRuntimeBundle(false, false), "plugin.7z");
    // Only the arguments false, true choose plugin2.7z; the other three combinations give
    // plugin.7z.
    EXPECT_EQ(ChooseRuntimeBundle(false, true), "plugin2.7z");
}

TEST_F(EnvironmentCheckTest, InstalledRuntimeNeedsNoDownloadAndTheBundleComesAlone) {
    MakeBundle("plugin.7z", true, "", 1 << 20);
    EXPECT_TRUE(CheckBrowserRuntime(0, access));
    // An installed runtime is enough, so no installer window opens.
    EXPECT_EQ(dialogs, 0);

    // The bundle comes through one installer window and one download, which installs the gateway
    // entry file.
    EXPECT_TRUE(CheckRuntimeBundle(0, access));
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(Downloads(), std::vector<std::string>{"plugin.7z"});
    EXPECT_TRUE(EntryFileInstalled());

    // Installed now: nothing more is offered.
    EXPECT_TRUE(CheckRuntimeBundle(0, access));
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(messages.empty());
}

TEST_F(EnvironmentCheckTest, WithoutAnyRuntimeTheBundleBringsThePrivateOne) {
    WithoutInstalledRuntime();
    // The plugin2 bundle carries the engine, which lands in data/Edge as the private runtime.
    MakeBundle("plugin2.7z", true, MSEDGE_ENGINE, 1 << 20);

    EXPECT_TRUE(CheckRuntimeBundle(0, access));
    EXPECT_EQ(Downloads(), std::vector<std::string>{"plugin2.7z"});
    EXPECT_TRUE(EntryFileInstalled());
    EXPECT_TRUE(fs::exists(dir / "data/Edge/msedge.dll"));
    EXPECT_TRUE(BrowserRuntimeReady());
    // The private runtime is found first from now on.
    EXPECT_TRUE(CheckBrowserRuntime(0, access));
    EXPECT_EQ(dialogs, 1);
}

TEST_F(EnvironmentCheckTest, BeforeVistaNoRuntimeIsOfferedAndTheBundleAloneStillFails) {
    WithoutInstalledRuntime();
    app::App().vista = false;
    MakeBundle("plugin.7z", true, "", 1 << 20);

    // With vista false no runtime is offered, so no window opens; the bundle is still downloaded
    // and installed, yet the check fails for want of a runtime.
    EXPECT_FALSE(CheckBrowserRuntime(0, access));
    EXPECT_EQ(dialogs, 0);
    EXPECT_FALSE(CheckRuntimeBundle(0, access));
    EXPECT_EQ(Downloads(), std::vector<std::string>{"plugin.7z"});
    EXPECT_TRUE(EntryFileInstalled());
}

TEST_F(EnvironmentCheckTest, PresentBundleWithoutRuntimeDownloadsNothing) {
    WithoutInstalledRuntime();
    MakePreviousInstallation();
    // A previous installation is present, so nothing is fetched, and without a runtime the check
    // fails.
    EXPECT_FALSE(CheckRuntimeBundle(0, access));
    EXPECT_EQ(dialogs, 0);
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(EnvironmentCheckTest, CancelledInstallationFailsAndIsOfferedAgain) {
    WithoutInstalledRuntime();
    MakeBundle("Edge.7z", false, MSEDGE_ENGINE);
    // The pace slows the server so the stop click arrives during the download.
    server.SetPace(50);
    stop_installers = true;
    EXPECT_FALSE(CheckBrowserRuntime(0, access));
    EXPECT_EQ(dialogs, 1);

    server.SetPace(0);
    stop_installers = false;
    // A cancelled run is offered again: a second window and a second download of Edge.7z.
    EXPECT_TRUE(CheckBrowserRuntime(0, access));
    EXPECT_EQ(dialogs, 2);
    EXPECT_EQ(Downloads(), (std::vector<std::string>{"Edge.7z", "Edge.7z"}));
}

TEST_F(EnvironmentCheckTest, PrivateFolderWithoutALoadableEngineIsInstalledAgain) {
    WithoutInstalledRuntime();
    // A file in the private folder that cannot be loaded as the engine is treated as no runtime,
    // so it is installed again.
    WriteFile(dir / "data/Edge/msedge.dll", "damaged");
    MakeBundle("Edge.7z", false, MSEDGE_ENGINE);
    EXPECT_TRUE(CheckBrowserRuntime(0, access));
    EXPECT_EQ(Downloads(), std::vector<std::string>{"Edge.7z"});
}

TEST_F(EnvironmentCheckTest, OnceUsableTheRuntimeStaysUsableForTheRun) {
    WithoutInstalledRuntime();
    MakeBundle("Edge.7z", false, MSEDGE_ENGINE);
    ASSERT_TRUE(CheckBrowserRuntime(0, access));
    // Deleting the private runtime after success changes nothing for this run: both checks pass
    // and no further installer window opens.
    fs::remove_all(dir / "data/Edge");

    EXPECT_TRUE(CheckBrowserRuntime(0, access));
    MakePreviousInstallation();
    EXPECT_TRUE(CheckRuntimeBundle(0, access));
    EXPECT_EQ(dialogs, 1);
}

}  // namespace
}  // namespace lumbra::provision::test
