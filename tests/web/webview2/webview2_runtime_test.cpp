// Which runtime serves: the probe of the environment checks and the plug-in
// itself, for the installed runtime, a private runtime folder with the real
// engine library msedge.dll, a folder without one, and a folder whose
// msedge.dll is no engine; and a browser made by the private runtime.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "ui_test_support.h"
#include "web/webview2/control/webview2_control.h"
#include "web/webview2/runtime/environment.h"
#include "webview2_test_support.h"

namespace lumbra::ui {
namespace {

namespace fs = std::filesystem;
using namespace lumbra::webview2;

// Records every HRESULT the plug-in hands to the completion handler, in order of arrival, while
// got_environment reflects only the latest call.
class EnvironmentProbe final
    : public ComObject<EnvironmentProbe,
                       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> {
  public:
    HRESULT Invoke(HRESULT result, ICoreWebView2Environment* environment) override {
        results.push_back(result);
        got_environment = environment != nullptr;
        return S_OK;
    }
    std::vector<HRESULT> results;
    bool got_environment = false;
};

class RuntimeTest : public test::UiTest {
  protected:
    void SetUp() override {
        test::UiTest::SetUp();
        test::LoadRealPlugin();
        fs::create_directories(folder / "real");
        fs::copy_file(ENGINE_LIBRARY, folder / "real/msedge.dll");
        fs::create_directories(folder / "empty");
        fs::create_directories(folder / "bogus");
        fs::copy_file(NOT_AN_ENGINE, folder / "bogus/msedge.dll");
        test::WriteFile(folder / "text/msedge.dll", "");
    }

    // The plug-in's answer at once, and what its completion brought.
    std::pair<HRESULT, std::optional<HRESULT>> AskPlugin(const std::string& browser_folder) {
        auto probe = MakeCom<EnvironmentProbe>();
        const std::u16string wide = ToUtf16(browser_folder);
        // An empty folder is passed as nullptr so the plug-in picks the installed runtime;
        // otherwise the UTF-16 copy is passed, and `wide` must stay alive until the call returns.
        const HRESULT at_once = WebView2Loader()(browser_folder.empty() ? nullptr : wide.c_str(),
                                                 nullptr, nullptr, probe.get());
        // When the plug-in refuses at once, no completion is awaited and the second half of the
        // pair is nullopt.
        if (Failed(at_once)) {
            return {at_once, std::nullopt};
        }
        // Otherwise the result arrives through the message loop; if it never comes, the
        // expectation fails and the second half is nullopt.
        EXPECT_TRUE(PumpUntil([&] { return !probe->results.empty(); }));
        EXPECT_TRUE(probe->got_environment);
        return {at_once, probe->results.empty() ? std::nullopt
                                                : std::optional<HRESULT>(probe->results.front())};
    }

    test::TempDir folder;
};

TEST_F(RuntimeTest, ProbeAndPluginAgreeOnEveryRuntimeFolder) {
    struct Case {
        std::string folder;
        bool usable;
    };
    // The empty folder means the installed runtime; "real/" checks that a trailing separator names
    // the same usable folder; "missing" is never created, so it fails like the empty and bogus
    // folders.
    const Case cases[] = {
        {"", true},
        {folder / "real", true},
        {folder / "real/", true},
        {folder / "empty", false},
        {folder / "bogus", false},
        {folder / "missing", false},
    };
    for (const Case& c : cases) {
        // The probe returns a plain code, and only kEnvironmentCreated counts as usable, so the
        // probe's verdict can be compared case by case with the plug-in's.
        const std::int32_t probed = webview2::CreateEnvironment(c.folder);
        EXPECT_EQ(probed == webview2::kEnvironmentCreated, c.usable) << c.folder;
        const auto [at_once, completed] = AskPlugin(c.folder);
        EXPECT_EQ(Succeeded(at_once), c.usable) << c.folder;
        // Only usable folders reach a completion; refused ones return nullopt before any pumping.
        if (c.usable) {
            EXPECT_EQ(completed, S_OK) << c.folder;
        }
    }
}

TEST_F(RuntimeTest, WithoutAnInstalledRuntimeOnlyAPrivateOneServes) {
    // The switch is set for this scope only: the empty folder must fail at once with
    // E_RUNTIME_NOT_FOUND, while the private copy still serves.
    const test::ScopedEnv no_runtime(kNoInstalledRuntimeSwitch, "1");
    EXPECT_NE(webview2::CreateEnvironment(""), webview2::kEnvironmentCreated);
    EXPECT_EQ(AskPlugin("").first, E_RUNTIME_NOT_FOUND);
    EXPECT_EQ(webview2::CreateEnvironment(folder / "real"), webview2::kEnvironmentCreated);
    EXPECT_EQ(AskPlugin(folder / "real").second, S_OK);
}

class PrivateRuntimeBrowserTest : public test::WebView2Test {
  protected:
    void SetUp() override {
        fs::create_directories(runtime / "Edge");
        fs::copy_file(ENGINE_LIBRARY, runtime / "Edge/msedge.dll");
        // The runtime copy and the switch are in place before the base SetUp creates the window,
        // so its browser can only come from the private folder; the switch lives as long as the
        // fixture.
        switch_ = std::make_unique<test::ScopedEnv>(kNoInstalledRuntimeSwitch, "1");
        test::WebView2Test::SetUp();
    }
    // Read by the base SetUp and given to SetBrowserExecutableFolder; the trailing slash is
    // accepted, as the folder test shows.
    std::string BrowserFolder() const override { return runtime / "Edge/"; }

    test::TempDir runtime;
    std::unique_ptr<test::ScopedEnv> switch_;
};

TEST_F(PrivateRuntimeBrowserTest, ABrowserOfThePrivateRuntimeShowsPagesWithTheBridge) {
    ASSERT_TRUE(Load(BlankPage()));
    // Script returns JSON text, so a string result keeps its quotes.
    EXPECT_EQ(Script("document.title"), "\"blank\"");
    EXPECT_EQ(Script("typeof chrome.webview.hostObjects"), "\"object\"");
}

}  // namespace
}  // namespace lumbra::ui
