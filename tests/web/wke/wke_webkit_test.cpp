// The page engine node.so and the web-view control, with real WebKit views
// under the test display: callbacks, native functions called synchronously
// by page script, the script-to-native channel, zoom, the proxy setting, and
// the loader's handling of incomplete engines.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/temp_dir.h"
#include "ui_test_support.h"
#include "web/wke/control/wke_engine.h"
#include "web/wke/control/wke_webkit.h"

namespace lumbra::ui {
namespace {

// Ends in a slash so that fixture names are appended directly.
constexpr char kFixtures[] = SOURCE_ROOT "/tests/fixtures/wke/";

std::string FileUrl(const std::string& name) {
    return std::string("file://") + kFixtures + name;
}

// The real engine, bound once for the whole test process.
void BindRealEngine() {
    // The function-local static runs the lambda once per process. Each entry point that node.so
    // lacks is reported as a failure by name, and the engine is installed only when the loader
    // returns one.
    static const bool bound = [] {
        const auto engine = LoadWkeEngine(DIST_DIR "/node.so", [](const char* name) {
            ADD_FAILURE() << "node.so lacks " << name;
        });
        if (engine) {
            UseWkeEngine(*engine);
        }
        return engine.has_value();
    }();
    ASSERT_TRUE(bound);
}

// Each callback appends to its own list, so tests can check content and order; url, title, ready
// and finish share `events` so their relative order can be tested.
struct Recorder : IWkeCallback {
    std::vector<std::string> events;
    std::vector<std::string> navigations;
    std::vector<std::string> new_windows;
    std::vector<std::string> alerts;
    std::vector<std::string> downloads;
    std::vector<std::pair<std::string, std::string>> commands;
    std::vector<wkeLoadingResult> results;
    std::string last_reason;
    std::string refuse;  // an address the navigation callback refuses

    void OnWkeTitleChange(CWkeWebkitUI*, const std::string& title) override {
        events.push_back("title:" + title);
    }
    void OnWkeUrlChange(CWkeWebkitUI*, const std::string& url) override {
        // Only the last path segment is kept, so ".../wke/events.html" becomes "url:events.html";
        // with no slash, rfind gives npos, npos + 1 wraps to 0, and the whole address is kept.
        events.push_back("url:" + url.substr(url.rfind('/') + 1));
    }
    void OnWkeAlertBox(CWkeWebkitUI*, const std::string& message) override {
        alerts.push_back(message);
    }
    bool OnWkeNavigation(CWkeWebkitUI*, wkeNavigationType, const std::string& url) override {
        navigations.push_back(url);
        // Returning false refuses the navigation; while refuse is empty, every non-empty address
        // is allowed.
        return url != refuse;
    }
    wkeWebView OnWkeCreateView(CWkeWebkitUI*, wkeNavigationType, wkeString url) override {
        const wchar_t* wide = Wke().wkeGetStringW(url);
        new_windows.push_back(Wke().wkeGetString(url));
        // Both the wide and the narrow reading are taken; equal lengths can only hold for ASCII
        // addresses.
        EXPECT_EQ(std::wstring(wide).size(), new_windows.back().size());  // ASCII address
        // Returning nullptr creates no view, which NewWindowRequestsOpenNothing relies on.
        return nullptr;
    }
    void OnWkeDocumentReady(CWkeWebkitUI*) override { events.push_back("ready"); }
    void OnWkeLoadingFinish(CWkeWebkitUI*, const std::string& url, wkeLoadingResult result,
                            const std::string& reason) override {
        // The result appears as its number: a successful load of events.html gives
        // "finish:events.html:0", and a failed one ends in ":1", as the tests expect.
        events.push_back("finish:" + url.substr(url.rfind('/') + 1) + ":" +
                         std::to_string(static_cast<int>(result)));
        results.push_back(result);
        last_reason = reason;
    }
    std::string OnWkeJsToNative(CWkeWebkitUI*, const std::string& method,
                                const std::string& content) override {
        commands.emplace_back(method, content);
        // The answer is built from both arguments so the page can tell it came back intact:
        // ('SetThing', '900,620') gives "answer:SetThing/900,620".
        return "answer:" + method + "/" + content;
    }
    bool OnWkeDownload(CWkeWebkitUI*, const std::string& url) override {
        downloads.push_back(url);
        return true;
    }
};

class ViewWindow : public test::RecordingWindow {
  public:
    ViewWindow() : test::RecordingWindow("WkeTestWndClass", "view.xml") {}
    std::unique_ptr<Control> CreateControl(std::string_view class_name) override {
        // Only the web-view class name builds a control here; any other name yields nullptr.
        if (class_name == kWkeControlClass) {
            return std::make_unique<CWkeWebkitUI>(this);
        }
        return nullptr;
    }
};

class WkeWebkitTest : public test::UiTest {
  protected:
    void SetUp() override {
        test::UiTest::SetUp();
        BindRealEngine();
        test::WriteFile(skin / "view.xml", R"(<Window size="600,400">
  <VerticalLayout><WkeWebkit2 name="view"/></VerticalLayout>
</Window>)");
        window = std::make_unique<ViewWindow>();
        ASSERT_TRUE(window->Create(0, "view", WS_VISIBLE));
        view = window->FindControlAs<CWkeWebkitUI>("view");
        ASSERT_NE(view, nullptr);
        // The recorder is a fixture member, and TearDown destroys the window first, so the view
        // never holds a pointer to a destroyed callback.
        view->SetWkeCallback(&recorder);
    }
    void TearDown() override {
        window.reset();
        test::UiTest::TearDown();
    }

    bool Load(const std::string& url) {
        // Any new finish result ends the wait, failed loads included, so Load returns true for a
        // missing page too; it returns false only if Navigate refuses or 15 seconds pass.
        const std::size_t before = recorder.results.size();
        if (!view->Navigate(url)) {
            return false;
        }
        return PumpUntil([&] { return recorder.results.size() > before; }, 15000);
    }

    // Runs a function body in the page and waits for its value.
    std::string Eval(const std::string& body, bool* ok_out = nullptr) {
        bool done = false;
        bool ok = false;
        std::string text;
        view->RunScript(body, [&](bool success, const std::string& value) {
            done = true;
            ok = success;
            text = value;
        });
        EXPECT_TRUE(PumpUntil([&] { return done; }, 15000)) << body;
        // With ok_out given, a failed script is left for the caller to judge (used for thrown
        // errors); without it, failure fails the test and shows the text.
        if (ok_out != nullptr) {
            *ok_out = ok;
        } else {
            EXPECT_TRUE(ok) << body << ": " << text;
        }
        return text;
    }

    std::unique_ptr<ViewWindow> window;
    CWkeWebkitUI* view = nullptr;
    Recorder recorder;
};

int ToplevelCount() {
    // Counts only visible GTK toplevels; the list returned is new, but its widgets carry no added
    // reference, so only the list is freed.
    GList* all = gtk_window_list_toplevels();
    int count = 0;
    for (GList* item = all; item != nullptr; item = item->next) {
        count += gtk_widget_get_visible(GTK_WIDGET(item->data)) ? 1 : 0;
    }
    g_list_free(all);
    return count;
}

TEST_F(WkeWebkitTest, PageLoadReportsAddressTitleReadyAndFinishInOrder) {
    ASSERT_TRUE(Load(FileUrl("events.html")));
    const auto& events = recorder.events;
    // WebKit reports the title when the page's <title> is parsed; the
    // change may reach us after the load ended.
    ASSERT_TRUE(PumpUntil(
        [&] { return std::find(events.begin(), events.end(), "title:Events") != events.end(); }));
    // Gives the index of the first matching event, or events.size() when it is absent, so the
    // ASSERT_LT checks below prove presence before any order is compared.
    const auto at = [&](const std::string& event) {
        return std::find(events.begin(), events.end(), event) - events.begin();
    };
    ASSERT_LT(at("url:events.html"), static_cast<long>(events.size()))
        << testing::PrintToString(events);
    ASSERT_LT(at("title:Events"), static_cast<long>(events.size()));
    ASSERT_LT(at("ready"), static_cast<long>(events.size()));
    EXPECT_LT(at("url:events.html"), at("finish:events.html:0"));
    EXPECT_LT(at("ready"), at("finish:events.html:0"));
    // A successful load leaves the reason empty; the missing-page test checks the opposite.
    EXPECT_TRUE(recorder.last_reason.empty());
    EXPECT_EQ(Eval("return String(window.loadSeen)"), "true");
    EXPECT_EQ(view->GetUrl(), FileUrl("events.html"));
}

TEST_F(WkeWebkitTest, MissingPageFinishesAsFailedWithAReason) {
    ASSERT_TRUE(Load(FileUrl("no-such-page.html")));
    EXPECT_EQ(recorder.results.back(), WKE_LOADING_FAILED);
    EXPECT_FALSE(recorder.last_reason.empty());
    EXPECT_EQ(recorder.events.back(), "finish:no-such-page.html:1");
}

TEST_F(WkeWebkitTest, ReplacedLoadFinishesAsCancelled) {
    ASSERT_TRUE(Load(FileUrl("events.html")));
    // Cleared after the first load, so front() below is the result of the slow page.
    recorder.results.clear();
    // A page that never finishes (nothing answers), replaced by another.
    httplib::Server server;
    std::atomic<bool> release{false};
    server.Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
        // Holds the answer for up to 200 × 25 ms = 5 s, or until release, so the first load is
        // still pending when the second replaces it.
        for (int i = 0; i < 200 && !release; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        response.set_content("<p>late</p>", "text/html");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    view->Navigate("http://127.0.0.1:" + std::to_string(port) + "/slow");
    // Lets the slow request start before it is replaced.
    Pump(300);
    view->Navigate(FileUrl("second.html"));
    const auto finished = [&] {
        const auto& events = recorder.events;
        return std::find(events.begin(), events.end(), "finish:second.html:0") != events.end();
    };
    EXPECT_TRUE(PumpUntil(finished, 10000));
    // Released before stop, so the handler ends promptly and join does not wait out the 5 s.
    release = true;
    server.stop();
    serving.join();
    ASSERT_FALSE(recorder.results.empty());
    EXPECT_EQ(recorder.results.front(), WKE_LOADING_CANCELED)
        << testing::PrintToString(recorder.events);
    EXPECT_EQ(recorder.results.back(), WKE_LOADING_SUCCEEDED);
}

TEST_F(WkeWebkitTest, RefusedNavigationLeavesThePageWhereItWas) {
    ASSERT_TRUE(Load(FileUrl("events.html")));
    // Set after the first load, so that only the script's navigation is refused.
    recorder.refuse = "about:blank";
    Eval("location.href = 'about:blank'; return ''");
    // A refused navigation brings no finish result, so a fixed pump is used instead of Load.
    Pump(500);
    EXPECT_EQ(Eval("return location.href"), FileUrl("events.html"));
    EXPECT_NE(std::find(recorder.navigations.begin(), recorder.navigations.end(), "about:blank"),
              recorder.navigations.end());
    // An allowed one goes ahead.
    Eval("document.getElementById('self').click(); return ''");
    EXPECT_TRUE(PumpUntil([&] { return view->GetUrl() == FileUrl("second.html"); }, 10000));
}

TEST_F(WkeWebkitTest, NewWindowRequestsOpenNothing) {
    ASSERT_TRUE(Load(FileUrl("events.html")));
    // The baseline is taken after the load; neither the link nor window.open may add a visible
    // toplevel.
    const int windows = ToplevelCount();
    Eval("document.getElementById('blank').click(); return ''");
    ASSERT_TRUE(PumpUntil([&] { return !recorder.new_windows.empty(); }, 10000));
    EXPECT_EQ(recorder.new_windows.front(), FileUrl("second.html"));
    Eval("const opened = window.open('second.html'); return String(opened)");
    Pump(500);
    EXPECT_EQ(ToplevelCount(), windows);
    EXPECT_EQ(view->GetUrl(), FileUrl("events.html"));
}

TEST_F(WkeWebkitTest, AlertReachesTheCallbackAndThePageGoesOn) {
    ASSERT_TRUE(Load(FileUrl("events.html")));
    // Getting 'after' back shows the alert did not stop the script; quotes and non-ASCII text
    // reach the callback unchanged.
    EXPECT_EQ(Eval("alert('x \"quoted\" é'); return 'after'"), "after");
    EXPECT_EQ(recorder.alerts, std::vector<std::string>{"x \"quoted\" é"});
}

// Natives of the tests: results are made from the arguments as read.
jsValue ReadInt(jsExecState es) {
    const WkeEntryPoints& wke = Wke();
    return wke.jsInt(wke.jsToInt(es, wke.jsArg(es, 0)));
}
jsValue ReadText(jsExecState es) {
    const WkeEntryPoints& wke = Wke();
    return wke.jsString(es, wke.jsToString(es, wke.jsArg(es, 0)));
}
jsValue CountArguments(jsExecState es) {
    return Wke().jsInt(Wke().jsArgCount(es));
}
// Atomic and global because a bound native is a bare function pointer with no context of its own.
std::atomic<int> g_calls{0};
jsValue CountCall(jsExecState) {
    ++g_calls;
    return Wke().jsUndefined();
}

TEST_F(WkeWebkitTest, BoundFunctionsAreSynchronousAndConvertLikeScript) {
    const WkeEntryPoints& wke = Wke();
    // The third argument is the arity the page sees: "Test_Int.length" gives "1". The functions
    // are bound before the load.
    wke.jsBindFunction("Test_Int", &ReadInt, 1);
    wke.jsBindFunction("Test_Text", &ReadText, 1);
    wke.jsBindFunction("Test_Count", &CountArguments, 0);
    wke.jsBindFunction("Test_Call", &CountCall, 0);
    ASSERT_TRUE(Load(FileUrl("events.html")));

    struct Case {
        const char* call;
        const char* expected;
    };
    // Integers convert as script's ToInt32 does: ' 0x1F ' is trimmed and read as hex, giving 31;
    // ±3.9 truncates toward zero; 4294967297 = 2^32 + 1 wraps to 1. Text turns a missing argument
    // or null into empty text, and an array into its JSON.
    const Case cases[] = {
        {"Test_Int(12)", "12"},
        {"Test_Int('12')", "12"},
        {"Test_Int(' 0x1F ')", "31"},
        {"Test_Int(3.9)", "3"},
        {"Test_Int(-3.9)", "-3"},
        {"Test_Int(4294967297)", "1"},
        {"Test_Int(true)", "1"},
        {"Test_Int('twelve')", "0"},
        {"Test_Int()", "0"},
        {"Test_Int(null)", "0"},
        {"Test_Text('plain')", "plain"},
        {"Test_Text('a \"b\" \\\\ \\n </script> é 漢字 🙂')",
         "a \"b\" \\ \n </script> é 漢字 🙂"},
        {"Test_Text(1.5)", "1.5"},
        {"Test_Text(-7)", "-7"},
        {"Test_Text(false)", "false"},
        {"Test_Text()", ""},
        {"Test_Text(null)", ""},
        {"Test_Text([1, 'x'])", "[1,\"x\"]"},
        {"Test_Count(1, 2, 3)", "3"},
        {"typeof Test_Call()", "undefined"},
        {"typeof Test_Int(1)", "number"},
        {"typeof Test_Text(1)", "string"},
        {"Test_Int.length", "1"},
    };
    for (const Case& c : cases) {
        // Wrapping the call in String() makes Eval return the plain text of each result.
        EXPECT_EQ(Eval(std::string("return String(") + c.call + ")"), c.expected) << c.call;
    }
    // Arguments nested deeper than the JSON reader's limit make the call
    // fail in script, and the program goes on.
    EXPECT_EQ(Eval("const deep = JSON.parse('['.repeat(1200) + ']'.repeat(1200)); "
                   "try { Test_Count(deep); return 'no' } catch (e) { return 'threw' }"),
              "threw");
    // The call has run when it returns: the page sees its effect at once.
    g_calls = 0;
    // Two calls, then the count is read straight after Eval, with no pumping in between, showing
    // each call had already run.
    EXPECT_EQ(Eval("Test_Call(); Test_Call(); return 'done'"), "done");
    EXPECT_EQ(g_calls.load(), 2);
}

// What a page that should have no natives tries: the function, its own call
// of the engine's scheme (with and without a guessed key), and the parent's
// function. `report` gets the results.
std::string NativeProbeScript(const std::string& report) {
    // Each raw request gives "status N" if the engine answers, or "refused" if opening or sending
    // throws; parent.Test_Call tests reaching the host page's function from a frame.
    return R"JS((() => {
  const out = {};
  out.function = typeof window.Test_Call;
  const raw = (url) => {
    try {
      const request = new XMLHttpRequest();
      request.open("POST", url, false);
      request.send("[]");
      return "status " + request.status;
    } catch (e) { return "refused"; }
  };
  out.plain = raw("wke-native://call/Test_Call");
  out.keyed = raw("wke-native://call/00000000000000000000000000000000/Test_Call");
  try { parent.Test_Call(); out.parent = "called"; } catch (e) { out.parent = "refused"; }
  ()JS" + report +
           R"JS()(out);
})();)JS";
}

TEST_F(WkeWebkitTest, NativesAnswerOnlyTheHostsOwnPageInItsTopFrame) {
    Wke().jsBindFunction("Test_Call", &CountCall, 0);
    httplib::Server site;
    // The frame is of another origin, so it sends its findings to the host page with postMessage.
    site.Get("/frame", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(
            "<script>" + NativeProbeScript("(out) => parent.postMessage(out, '*')") + "</script>",
            "text/html");
    });
    // A top-level page of another origin keeps its findings in window.probed, which is read after
    // the navigation.
    site.Get("/away", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<title>away</title><script>" +
                                 NativeProbeScript("(out) => { window.probed = out; }") +
                                 "</script>",
                             "text/html");
    });
    const int port = site.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { site.listen_after_bind(); });
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    test::TempDir pages;
    // own.html collects messages in `reports`, embeds the foreign frame, and links to a foreign
    // page and to a file beside it.
    test::WriteFile(pages / "own.html",
                    "<title>Own</title><script>window.reports = []; addEventListener('message', "
                    "e => reports.push(e.data));</script><iframe src='" +
                        origin + "/frame'></iframe><a id='away' href='" + origin +
                        "/away'>away</a><a id='sibling' href='sibling.html'>sibling</a>");
    test::WriteFile(pages / "sibling.html",
                    "<title>Sibling</title><script>" +
                        NativeProbeScript("(out) => { window.probed = out; }") + "</script>");
    const std::string own = "file://" + pages / "own.html";
    g_calls = 0;

    // A subframe of another origin, inside the own page.
    ASSERT_TRUE(Load(own));
    ASSERT_TRUE(PumpUntil([&] { return Eval("return String(reports.length)") == "1"; }, 10000));
    EXPECT_EQ(Eval("return JSON.stringify(reports[0])"),
              R"({"function":"undefined","plain":"refused","keyed":"refused","parent":"refused"})");
    // A count still at 0 shows no probe of the frame reached the native.
    EXPECT_EQ(g_calls.load(), 0);
    // The own page itself is served.
    EXPECT_EQ(Eval("Test_Call(); return 'called'"), "called");
    EXPECT_EQ(g_calls.load(), 1);

    // Pages the own page leads to, of another origin or a file beside it.
    for (const char* link : {"away", "sibling"}) {
        SCOPED_TRACE(link);
        // Reloading the own page each time makes every click start from the host page.
        ASSERT_TRUE(Load(own));
        const std::size_t before = recorder.results.size();
        Eval(std::string("document.getElementById('") + link + "').click(); return ''");
        ASSERT_TRUE(PumpUntil([&] { return recorder.results.size() > before; }, 10000));
        // Waits for the new page's probe script to have stored its findings.
        ASSERT_TRUE(PumpUntil([&] { return Eval("return typeof window.probed") == "object"; }));
        EXPECT_EQ(
            Eval("return JSON.stringify(window.probed)"),
            R"({"function":"undefined","plain":"refused","keyed":"refused","parent":"refused"})");
        // The count stays at the single call the own page made.
        EXPECT_EQ(g_calls.load(), 1);
    }
    site.stop();
    serving.join();
}

TEST_F(WkeWebkitTest, BoundFunctionsReachPagesAlreadyShownAndLaterOnes) {
    ASSERT_TRUE(Load(FileUrl("events.html")));
    // Bound after the page is shown; polled, since the function may reach the shown page only
    // later.
    Wke().jsBindFunction("Test_Late", &ReadInt, 1);
    EXPECT_TRUE(PumpUntil([&] { return Eval("return typeof Test_Late") == "function"; }, 5000));
    ASSERT_TRUE(Load(FileUrl("second.html")));
    EXPECT_EQ(Eval("return String(Test_Late(5))"), "5");
}

TEST_F(WkeWebkitTest, ScriptToNativeChannelReturnsTheCallbacksText) {
    ASSERT_TRUE(Load(FileUrl("events.html")));
    // The callback's returned text becomes the function's return value in the page.
    EXPECT_EQ(Eval(std::string("return ") + kScriptToNativeFunction + "('SetThing', '900,620')"),
              "answer:SetThing/900,620");
    ASSERT_EQ(recorder.commands.size(), 1u);
    EXPECT_EQ(recorder.commands[0],
              std::make_pair(std::string("SetThing"), std::string("900,620")));
    // Without a callback the page gets empty text.
    view->SetWkeCallback(nullptr);
    // With no callback, the same call answers with empty text instead of failing.
    EXPECT_EQ(Eval(std::string("return ") + kScriptToNativeFunction + "('x', 'y')"), "");
}

TEST_F(WkeWebkitTest, RunScriptGivesTextsJsonAndErrors) {
    ASSERT_TRUE(Load(FileUrl("events.html")));
    EXPECT_EQ(Eval("return document.title"), "Events");
    EXPECT_EQ(Eval("return 6 * 7"), "42");
    EXPECT_EQ(Eval("return {a: [1, 'b']}"), R"({"a":[1,"b"]})");
    EXPECT_EQ(Eval("await new Promise(r => setTimeout(r, 50)); return 'later'"), "later");
    // undefined yields empty text; a thrown error yields false and text containing the message.
    EXPECT_EQ(Eval("return undefined"), "");
    bool ok = true;
    EXPECT_NE(Eval("throw new Error('broken')", &ok).find("broken"), std::string::npos);
    EXPECT_FALSE(ok);
}

TEST_F(WkeWebkitTest, ZoomFactorScalesThePage) {
    ASSERT_TRUE(Load(FileUrl("events.html")));
    // Gives layout time to settle before the first width is read.
    Pump(200);
    const int plain = std::stoi(Eval("return window.innerWidth"));
    view->SetZoomFactor(1.5);
    EXPECT_DOUBLE_EQ(view->GetZoomFactor(), 1.5);
    ASSERT_TRUE(PumpUntil([&] { return std::stoi(Eval("return window.innerWidth")) < plain; }));
    // A zoom of 1.5 divides the width in CSS pixels: 600 becomes 400, within 2 for rounding.
    EXPECT_NEAR(std::stoi(Eval("return window.innerWidth")), plain / 1.5, 2);
}

// A loopback server that records every request it gets, proxy requests
// (absolute addresses) included, and answers each with a small page.
class RecordingServer {
  public:
    RecordingServer() {
        // A pre-routing handler answers every request whatever its target, including absolute-form
        // proxy requests; targets_ is locked because handlers run on server threads while the test
        // reads it.
        server_.set_pre_routing_handler(
            [this](const httplib::Request& request, httplib::Response& response) {
                {
                    std::lock_guard lock(mutex_);
                    targets_.push_back(request.target);
                }
                // Any target containing "download" gets 64 binary bytes, so the page engine treats
                // it as a download.
                if (request.target.find("download") != std::string::npos) {
                    response.set_content(std::string(64, 'z'), "application/octet-stream");
                } else {
                    response.set_content("<title>proxied</title>", "text/html");
                }
                return httplib::Server::HandlerResponse::Handled;
            });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~RecordingServer() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    // Returns a copy under the lock, so callers can read it while the server keeps recording.
    std::vector<std::string> targets() {
        std::lock_guard lock(mutex_);
        return targets_;
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> targets_;
};

TEST_F(WkeWebkitTest, ProxyTypeNoneMakesConnectionsDirect) {
    RecordingServer proxy;
    wkeSettings settings{};
    // The mask limits wkeConfigure to the proxy part of the settings.
    settings.mask = WKE_SETTING_PROXY;
    settings.proxy.type = WKE_PROXY_HTTP;
    std::snprintf(settings.proxy.hostname, sizeof settings.proxy.hostname, "127.0.0.1");
    settings.proxy.port = static_cast<unsigned short>(proxy.port());
    Wke().wkeConfigure(&settings);
    // A .invalid name never resolves, so a successful load can only have come through the proxy.
    const std::string site = "http://lumbra-proxy-check.invalid/page";
    ASSERT_TRUE(Load(site));
    EXPECT_EQ(recorder.results.back(), WKE_LOADING_SUCCEEDED);
    const auto through_proxy = proxy.targets();
    ASSERT_FALSE(through_proxy.empty());
    EXPECT_NE(through_proxy.front().find("lumbra-proxy-check.invalid"), std::string::npos);

    // The same settings with WKE_PROXY_NONE: the next load must fail on name resolution, and the
    // proxy must record no further request.
    settings.proxy.type = WKE_PROXY_NONE;
    settings.proxy.hostname[0] = '\0';
    settings.proxy.port = 0;
    Wke().wkeConfigure(&settings);
    ASSERT_TRUE(Load(site + "2"));
    EXPECT_EQ(recorder.results.back(), WKE_LOADING_FAILED);  // the name does not resolve
    EXPECT_EQ(proxy.targets().size(), through_proxy.size());
}

TEST_F(WkeWebkitTest, DownloadsGoToTheCallbackAndNothingIsStored) {
    RecordingServer server;
    ASSERT_TRUE(Load(FileUrl("events.html")));
    const std::string address =
        "http://127.0.0.1:" + std::to_string(server.port()) + "/download.bin";
    // Navigate rather than Load, since the test waits on the download callback instead of a finish
    // result.
    view->Navigate(address);
    ASSERT_TRUE(PumpUntil([&] { return !recorder.downloads.empty(); }, 10000));
    EXPECT_EQ(recorder.downloads.front(), address);
    Pump(300);
    // The title is still Events, so the download did not replace the page.
    EXPECT_EQ(Eval("return document.title"), "Events");
}

TEST(WkeLoaderTest, IncompleteEnginesAreReportedByName) {
    std::vector<std::string> missing;
    const auto partial =
        LoadWkeEngine(PARTIAL_ENGINE, [&](const char* name) { missing.emplace_back(name); });
    ASSERT_TRUE(partial.has_value());
    EXPECT_NE(partial->wkeLoadURL, nullptr);
    EXPECT_NE(partial->jsInt, nullptr);
    EXPECT_EQ(partial->wkeCreateWebView, nullptr);
    std::vector<std::string> expected;
    for (const char* name : WkeEntryPointNames()) {
        const std::string text = name;
        if (text != "wkeInitializeEx" && text != "wkeLoadURL" && text != "jsInt") {
            expected.push_back(text);
        }
    }
    EXPECT_EQ(missing, expected);  // every other one, in the interface's order

    missing.clear();
    // Without wkeInitializeEx nothing is loaded and the callback is never called; a missing file
    // also fails, here with a null callback.
    EXPECT_FALSE(LoadWkeEngine(ENGINE_WITHOUT_INIT, [&](const char* name) {
                     missing.emplace_back(name);
                 }).has_value());
    EXPECT_FALSE(LoadWkeEngine("/nonexistent/node.so", nullptr).has_value());
    EXPECT_TRUE(missing.empty());
}

}  // namespace
}  // namespace lumbra::ui
