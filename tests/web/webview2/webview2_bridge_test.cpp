// Who reaches window.chrome.webview, with real WebKit views and pages of two
// loopback origins: the bridge (messages both ways, host objects) is for the
// top document alone, never for a subframe, and a browser locked to an
// origin serves only that origin's top documents and refuses to show any
// other, telling its window where the refused navigation led.

#include <gtest/gtest.h>
#include <httplib.h>

#include "ui_test_support.h"
#include "web/webview2/control/webview2_control.h"
#include "webview2_test_support.h"

namespace lumbra::ui {
namespace {

using namespace lumbra::webview2;

// A host object that answers every member with "echo:<first argument>" and
// counts the calls that reach it.
class CountingObject final : public ComObject<CountingObject, IDispatch> {
  public:
    int calls = 0;

    // Reports that there is no type information, so the bridge has to resolve members through
    // GetIDsOfNames and Invoke.
    HRESULT GetTypeInfoCount(std::uint32_t* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(std::uint32_t, std::uint32_t, void**) override { return E_NOTIMPL; }
    // Every name maps to the same id, 1, so any member a script names resolves. Invoke never looks
    // at the id.
    HRESULT GetIDsOfNames(REFIID, LPWSTR*, std::uint32_t count, std::uint32_t,
                          DISPID* ids) override {
        for (std::uint32_t i = 0; i < count; ++i) {
            ids[i] = 1;
        }
        return S_OK;
    }
    HRESULT Invoke(DISPID, REFIID, std::uint32_t, std::uint16_t flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO*, std::uint32_t*) override {
        // The count goes up before the flags are checked, so a refused property read still counts
        // as a call that reached the object.
        ++calls;
        if (flags == DISPATCH_PROPERTYGET) {
            return DISP_E_MEMBERNOTFOUND;  // methods only
        }
        // DISPPARAMS stores arguments in reverse order, so the script's first argument is the last
        // element: for echo('a', 'b') it is rgvarg[1]. A call whose first argument is not a string
        // still returns S_OK and leaves result unset.
        if (params->cArgs >= 1 && params->rgvarg[params->cArgs - 1].vt == VT_BSTR) {
            result->vt = VT_BSTR;
            result->bstrVal = AllocBstr("echo:" + platform::Utf16ToUtf8(BstrView(
                                                      params->rgvarg[params->cArgs - 1].bstrVal)));
        }
        return S_OK;
    }
};

// A top page that includes this collects the data of every window message event in window.reports.
// A subframe's probe result reaches the test this way, through parent.postMessage.
constexpr char kReportsScript[] =
    "<script>window.reports = []; addEventListener('message', e => reports.push(e.data));"
    "</script>";

// Each test's pages could be offered Obj. The tests check which documents actually get it, and
// they use the calls count as proof that a refused document reached nothing.
class WebView2BridgeTest : public test::WebView2Test {
  protected:
    void SetUp() override {
        test::WebView2Test::SetUp();
        // Obj is added once, before any page loads. Later checks rely on it staying reachable from
        // the top documents that each test goes on to show.
        AddHostObject("Obj", object.get());
    }

    // Loads the address; false when the navigation did not succeed.
    bool Show(const std::string& url) { return Load(url); }

    // What one probe of the bridge reported, as JSON.
    std::string ProbeHere() {
        // Body runs the text as the body of an async function. The probe's callback stores its
        // report in got, and got is returned as the script's JSON result.
        return Body("let got; await " + test::BridgeProbeScript("Obj", "(out) => { got = out; }") +
                    "; return got;");
    }

    // The page's own bridge works.
    void ExpectBridgeWorks(const std::string& what) {
        // This checks one round trip each way. The echo call must raise the count by exactly one,
        // and a postMessage must land in the window's list.
        const int before = object->calls;
        EXPECT_EQ(Script("await chrome.webview.hostObjects.Obj.echo('" + what + "')"),
                  "\"echo:" + what + "\"");
        EXPECT_EQ(object->calls, before + 1);
        // The list is cleared first so that messages from earlier steps cannot satisfy the wait.
        window->messages_json.clear();
        Run("chrome.webview.postMessage('" + what + "')");
        EXPECT_TRUE(test::UiTest::PumpUntil([&] { return !window->messages_json.empty(); }))
            << what;
    }

    // A fresh object is made for each test. Tests reset calls to zero before any part that must
    // reach nothing.
    ComPtr<CountingObject> object = MakeCom<CountingObject>();
};

TEST_F(WebView2BridgeTest, ACrossOriginSubframeReachesNothingOfTheBridge) {
    // The subframe is served by a second loopback server, so its origin differs from the top
    // page's by port.
    test::LoopbackSite other;
    other.server.Get("/frame", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(
            "<script>" + test::BridgeProbeScript("Obj", "(out) => parent.postMessage(out, '*')") +
                "</script>",
            "text/html");
    });
    other.Start();
    // The collector script comes before the iframe, so it is already listening when the frame
    // posts its probe result.
    const std::string top = std::string("<title>top</title>") + kReportsScript + "<iframe src='" +
                            other.Url("/frame") + "'></iframe>";
    http.Get("/top", [&top](const httplib::Request&, httplib::Response& response) {
        response.set_content(top, "text/html");
    });
    StartHttp();

    // Without a lock and with one: frames never get the bridge.
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "not locked");
        // The lock is taken only on the second pass, and the same top page is loaded again. This
        // makes the same checks run without a lock and with one.
        if (locked) {
            ASSERT_TRUE(view->LockToOrigin(Url("/")));
        }
        window->messages_json.clear();
        ASSERT_TRUE(Show(Url("/top")));
        // Each load of the top page starts reports empty, so the single entry waited for is the
        // frame's probe.
        ASSERT_TRUE(test::UiTest::PumpUntil([&] { return Script("reports.length") == "1"; }));
        EXPECT_EQ(Script("reports[0].bridge"), "\"undefined\"");
        // The frame finds no chrome.webview, and both the promise form and the synchronous form of
        // the host-object call report an error.
        EXPECT_NE(Script("reports[0].async").find("error"), std::string::npos);
        EXPECT_NE(Script("String(reports[0].sync)").find("error"), std::string::npos);
        // The pause gives any late message or call from the frame time to arrive before the counts
        // are checked.
        Pump(300);
        EXPECT_EQ(object->calls, 0);
        EXPECT_TRUE(window->messages_json.empty()) << window->messages_json.front();
        // The top document keeps its own.
        ExpectBridgeWorks("top");
        // ExpectBridgeWorks made one call, which would break the zero check on the next pass.
        object->calls = 0;
    }
}

TEST_F(WebView2BridgeTest, ALockedBrowserRefusesOtherOriginsAndKeepsItsPage) {
    test::LoopbackSite other;
    other.server.Get("/page", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<title>other</title>", "text/html");
    });
    other.Start();
    http.Get("/page", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<title>own</title>", "text/html");
    });
    http.Get("/away", [&other](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(other.Url("/page?via=redirect"));
    });
    StartHttp();
    // The address locked here has a path and a query, but the lock keeps only its origin, as the
    // getter below shows by returning Url("").
    ASSERT_TRUE(view->LockToOrigin(Url("/chat?token=abc")));
    CoTaskString locked;
    ComPtr<ICoreWebView2> web_view(view->GetWebView2());
    ASSERT_EQ(web_view.As<ICoreWebView2OriginLock>()->get_LockedOrigin(locked.Put()), S_OK);
    EXPECT_EQ(locked.Utf8(), Url(""));

    ASSERT_TRUE(Show(Url("/page")));
    ExpectBridgeWorks("own");

    // Each way of leaving the locked origin is paired with the address the window must be told was
    // refused. For the redirect, that address is the redirect's target, not /away.
    struct Way {
        const char* name;
        std::function<void()> go;
        std::string refused;
    };
    const Way ways[] = {
        {"the host navigates", [&] { view->Navigate(other.Url("/page")); }, other.Url("/page")},
        {"the page navigates",
         [&] { Run("location.href = '" + other.Url("/page?via=page") + "'"); },
         other.Url("/page?via=page")},
        {"a redirect", [&] { view->Navigate(Url("/away")); }, other.Url("/page?via=redirect")},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // The baselines are taken before each attempt, so each way must add exactly one completion
        // and exactly one refusal.
        const std::size_t completions = Count("NavigationCompleted");
        const std::size_t refusals = window->refused.size();
        way.go();
        ASSERT_TRUE(test::UiTest::PumpUntil(
            [&] { return Count("NavigationCompleted") > completions; }, kLoadMs));
        // A refused navigation completes as a failure with the canceled status, while the page
        // keeps its own title and its bridge.
        EXPECT_FALSE(window->last_success);
        EXPECT_EQ(window->last_status, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
        ASSERT_EQ(window->refused.size(), refusals + 1);
        EXPECT_EQ(window->refused.back(), way.refused);
        EXPECT_EQ(Script("document.title"), "\"own\"");
        ExpectBridgeWorks(way.name);
    }

    // A document without an origin of its own (about:blank) has no bridge.
    ASSERT_TRUE(Show("about:blank"));
    object->calls = 0;
    window->messages_json.clear();
    // about:blank has no host, so the probe must find chrome.webview undefined even though the
    // browser is locked.
    const std::string probe = ProbeHere();
    EXPECT_NE(probe.find(R"("bridge":"undefined")"), std::string::npos) << probe;
    Pump(300);
    EXPECT_EQ(object->calls, 0);
    EXPECT_TRUE(window->messages_json.empty());
}

TEST_F(WebView2BridgeTest, LockingTakesTheBridgeFromAPageOfAnotherOrigin) {
    test::LoopbackSite other;
    other.server.Get("/page", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string("<title>other</title>") + kReportsScript +
                                 "<script>chrome.webview.addEventListener('message', "
                                 "e => reports.push(e.data));</script>",
                             "text/html");
    });
    other.Start();
    StartHttp();
    ASSERT_TRUE(Show(other.Url("/page")));
    // The other origin's page has a working bridge before the lock. Locking afterwards, without a
    // reload, must take the bridge away.
    ExpectBridgeWorks("before");

    ASSERT_TRUE(view->LockToOrigin(Url("/")));
    object->calls = 0;
    // Both calling forms must throw instead of answering.
    EXPECT_EQ(Body("try { await chrome.webview.hostObjects.Obj.echo('x'); return 'answered' } "
                   "catch (e) { return 'refused' }"),
              "\"refused\"");
    EXPECT_EQ(Body("try { chrome.webview.hostObjects.sync.Obj.echo('x'); return 'answered' } "
                   "catch (e) { return 'refused' }"),
              "\"refused\"");
    window->messages_json.clear();
    Run("chrome.webview.postMessage('after')");
    const std::u16string json = u"\"for the page\"";
    // The host's message is accepted with S_OK, yet it must not reach the page's listener. After
    // the pause, reports stays empty and no page message reaches the window.
    EXPECT_EQ(view->GetWebView2()->PostWebMessageAsJson(json.c_str()), S_OK);
    Pump(500);
    EXPECT_EQ(object->calls, 0);
    EXPECT_TRUE(window->messages_json.empty());
    EXPECT_EQ(Script("reports.length"), "0");
}

TEST_F(WebView2BridgeTest, OnlyAddressesWithAHostCanBeLocked) {
    ASSERT_TRUE(Show(BlankPage()));
    // None of these addresses has a host, so each lock attempt returns false.
    EXPECT_FALSE(view->LockToOrigin(BlankPage()));
    EXPECT_FALSE(view->LockToOrigin("about:blank"));
    EXPECT_FALSE(view->LockToOrigin("not an address"));
    // Nothing was locked: the file page keeps its bridge.
    ExpectBridgeWorks("file");
}

}  // namespace
}  // namespace lumbra::ui
