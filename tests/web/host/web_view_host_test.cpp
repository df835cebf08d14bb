// Both web-view controls driven only through the engine-neutral host
// interface, with the same page and the same expectations: a load is
// reported, the page's messages arrive as JSON, the host's messages reach the
// page, a refused navigation leaves the page where it was, and a text that is
// no JSON is not delivered.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "ui_test_support.h"
#include "web/host/web_view_host.h"
#include "web/webview2/control/webview2_control.h"
#include "web/wke/control/wke_engine.h"
#include "web/wke/control/wke_webkit.h"

namespace lumbra::test {
namespace {

// The page speaks to whichever engine shows it.
constexpr char kHostPage[] = R"(<!doctype html><title>host</title>
<a id="away" href="refused.html">away</a>
<script>
function send(value) {
  if (window.chrome && chrome.webview) chrome.webview.postMessage(value);
  else wkeSendToNative("postMessage", JSON.stringify(value));
}
(window.chrome && chrome.webview ? chrome.webview : window)
  .addEventListener("message", (event) => send({echo: event.data}));
send({ready: location.pathname.split("/").pop()});
</script>)";

// Records every callback in order; a navigation whose URL contains "refused" is refused by
// returning false.
class Recorder : public web::WebViewListener {
  public:
    bool OnNavigationStarting(const std::string& url) override {
        started.push_back(url);
        return url.find("refused") == std::string::npos;
    }
    void OnLoadFinished(const std::string& url, web::LoadResult result) override {
        finished.push_back(url);
        results.push_back(result);
    }
    void OnPageMessage(const std::string& json) override { messages.push_back(json); }

    std::vector<std::string> started;
    std::vector<std::string> finished;
    std::vector<web::LoadResult> results;
    std::vector<std::string> messages;
};

// PageEngine selects the wke control and BrowserRuntime the WebView2 control.
enum class Engine { PageEngine, BrowserRuntime };

class HostWindow : public RecordingWindow {
  public:
    HostWindow() : RecordingWindow("WebHostTestWndClass", "host.xml") {}
    // Builds the control named in host.xml from its class; it returns nullptr for any other class.
    std::unique_ptr<ui::Control> CreateControl(std::string_view class_name) override {
        if (class_name == ui::kWkeControlClass) {
            return std::make_unique<ui::CWkeWebkitUI>(this);
        }
        if (class_name == ui::kWebView2ControlClass) {
            return std::make_unique<ui::CWebview2UI>(this);
        }
        return nullptr;
    }
};

// Each test runs once per Engine, with the same page and the same expectations.
class WebViewHostTest : public UiTest, public ::testing::WithParamInterface<Engine> {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        const char* control_class = nullptr;
        if (GetParam() == Engine::PageEngine) {
            ASSERT_TRUE(BindPageEngine());
            control_class = ui::kWkeControlClass;
        } else {
            ASSERT_TRUE(ui::LoadWebView2Plugin(DIST_DIR "/wovenweb2.so"));
            control_class = ui::kWebView2ControlClass;
        }
        // The window's layout holds one control of the chosen engine's class, named "view".
        WriteFile(skin / "host.xml", std::string(R"(<Window size="640,480"><VerticalLayout><)") +
                                         control_class +
                                         R"( name="view"/></VerticalLayout></Window>)");
        WriteFile(pages / "host.html", kHostPage);
        WriteFile(pages / "refused.html", "<!doctype html><title>refused</title>");
        window = std::make_unique<HostWindow>();
        ASSERT_TRUE(window->Create(0, "host", ui::WS_VISIBLE));
        ui::Control* control = window->FindControl("view");
        ASSERT_NE(control, nullptr);
        // From here on the tests reach the control only through the engine-neutral interface.
        host = dynamic_cast<web::WebViewHost*>(control);
        ASSERT_NE(host, nullptr);
        if (auto* browser = dynamic_cast<ui::CWebview2UI*>(control)) {
            browser->SetMustHttps(false);  // the page is a local file
        }
        // The listener is attached before the view is created, so no event of the view's start is
        // missed.
        host->Listen(&recorder);
        ASSERT_TRUE(host->CreateView());
        ASSERT_TRUE(PumpUntil([&] { return host->ViewReady(); }, 15000)) << "no view";
    }
    void TearDown() override {
        window.reset();
        UiTest::TearDown();
    }

    // The static lambda loads and binds the engine once per process; later instances reuse that
    // result, and the loader's messages are discarded.
    static bool BindPageEngine() {
        static const bool bound = [] {
            const auto engine = ui::LoadWkeEngine(DIST_DIR "/node.so", [](const char*) {});
            if (engine) {
                ui::UseWkeEngine(*engine);
            }
            return engine.has_value();
        }();
        return bound;
    }

    // Waits for the next message of the page.
    std::string NextMessage() {
        // `seen_` counts the messages already handed out, so this returns the oldest unread
        // message, or an empty string after a failed expectation when none arrives within 15 s.
        const std::size_t before = seen_;
        EXPECT_TRUE(PumpUntil([&] { return recorder.messages.size() > before; }, 15000))
            << "no message from the page";
        return recorder.messages.size() > before ? recorder.messages[seen_++] : "";
    }

    TempDir pages;
    std::unique_ptr<HostWindow> window;
    web::WebViewHost* host = nullptr;
    Recorder recorder;

  private:
    std::size_t seen_ = 0;
};

TEST_P(WebViewHostTest, LoadsAndExchangesMessagesWithThePage) {
    const std::string address = "file://" + (pages / "host.html");
    ASSERT_TRUE(host->Load(address));
    // The page's first message names its own file.
    EXPECT_EQ(NextMessage(), R"({"ready":"host.html"})");
    ASSERT_TRUE(PumpUntil([&] { return !recorder.finished.empty(); }, 15000));
    EXPECT_EQ(recorder.finished.back(), address);
    EXPECT_EQ(recorder.results.back(), web::LoadResult::Succeeded);
    // The first navigation reported is the load itself.
    EXPECT_EQ(recorder.started.front(), address);

    // Quotes and a line separator arrive as they were sent.
    host->Post(R"({"text":"\"quoted\" \u2028 <b>"})");
    // (The page writes the separator as it is, as JSON allows.)
    EXPECT_EQ(NextMessage(),
              std::string(R"({"echo":{"text":"\"quoted\" )") + "\u2028" + R"( <b>"}})");

    // A text that is no JSON is not delivered; the next message is.
    host->Post("alert(1)");
    // Messages arrive in order, so "[2]" coming next shows that the text which is no JSON was
    // dropped.
    host->Post("[2]");
    EXPECT_EQ(NextMessage(), R"({"echo":[2]})");
}

TEST_P(WebViewHostTest, ARefusedNavigationLeavesThePageWhereItWas) {
    ASSERT_TRUE(host->Load("file://" + (pages / "host.html")));
    ASSERT_EQ(NextMessage(), R"({"ready":"host.html"})");
    // Clicking the link makes the page navigate to refused.html, which the Recorder refuses.
    host->Run("document.getElementById('away').click()");
    ASSERT_TRUE(PumpUntil(
        [&] { return recorder.started.back().find("refused.html") != std::string::npos; }, 15000))
        << "the navigation was not reported";
    // The page still answers from host.html, so the refused navigation left it in place.
    host->Run("send({still: location.pathname.split('/').pop()})");
    EXPECT_EQ(NextMessage(), R"({"still":"host.html"})");
}

INSTANTIATE_TEST_SUITE_P(BothEngines, WebViewHostTest,
                         ::testing::Values(Engine::PageEngine, Engine::BrowserRuntime),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                             // Gives each instance a readable name in the test output.
                             return info.param == Engine::PageEngine ? "PageEngine"
                                                                     : "BrowserRuntime";
                         });

}  // namespace
}  // namespace lumbra::test
