// The browser control of the plug-in wovenweb2.so with real WebKit views
// under the test display: window.chrome.webview in every page, messages both
// ways, scripts, host objects in both calling forms, the notifications,
// plain-HTTP refusal, and certificate errors decided by the browser's
// handlers. The engine is the plug-in's own (the installed runtime) or the
// private runtime's msedge.dll.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <thread>

#include "support/temp_dir.h"
#include "ui_test_support.h"
#include "web/webview2/control/webview2_control.h"
#include "webview2_test_support.h"

namespace lumbra::ui {
namespace {

using namespace lumbra::webview2;

// A host object with a few members, recording every call it gets.
class RecordingObject final : public ComObject<RecordingObject, IDispatch> {
  public:
    // One Invoke as received: the member id, the dispatch flags, and each argument's type and
    // text. The text is empty for anything that is not a string.
    struct Call {
        DISPID member;
        std::uint16_t flags;
        std::vector<VARTYPE> types;
        std::vector<std::string> texts;
    };
    std::vector<Call> calls;

    HRESULT GetTypeInfoCount(std::uint32_t* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(std::uint32_t, std::uint32_t, void**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPWSTR* names, std::uint32_t count, std::uint32_t,
                          DISPID* ids) override {
        // Names map to fixed ids. fail is 3 and always returns E_FAIL, title is 4, and method is
        // 5, which refuses property reads and so must be called as a method.
        static const std::map<std::string, DISPID> known = {
            {"echo", 1}, {"self", 2}, {"fail", 3}, {"title", 4}, {"method", 5}};
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto found = known.find(ToUtf8(names[i]));
            // An unknown name stops the lookup at once. This is why the synchronous read of
            // nothing throws.
            if (found == known.end()) {
                ids[i] = DISPID_UNKNOWN;
                return DISP_E_UNKNOWNNAME;
            }
            ids[i] = found->second;
        }
        return S_OK;
    }
    HRESULT Invoke(DISPID member, REFIID, std::uint32_t, std::uint16_t flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO*, std::uint32_t*) override {
        Call call{member, flags, {}, {}};
        // i-- > 0 tests before it decrements, so with three arguments it visits 2, 1, 0 and stops
        // without wrapping the unsigned index.
        for (std::uint32_t i = params->cArgs; i-- > 0;) {  // back in script order
            const VARIANT& value = params->rgvarg[i];
            call.types.push_back(static_cast<VARTYPE>(value.vt));
            call.texts.push_back(value.vt == VT_BSTR
                                     ? platform::Utf16ToUtf8(BstrView(value.bstrVal))
                                     : std::string());
        }
        // Each call is recorded before its outcome is chosen, so failing calls appear in calls
        // too.
        calls.push_back(call);
        if (member == 3) {
            return E_FAIL;
        }
        if (member == 5 && flags == DISPATCH_PROPERTYGET) {
            return DISP_E_MEMBERNOTFOUND;  // a method only
        }
        // Reading self hands back the object itself as a dispatch pointer. AddRef accounts for the
        // reference the VARIANT now holds.
        if (flags == DISPATCH_PROPERTYGET && member == 2) {
            result->vt = VT_DISPATCH;
            result->pdispVal = this;
            AddRef();
            return S_OK;
        }
        // title gives the same string for any flags, so it reads alike in the promise form and the
        // synchronous form.
        if (member == 4) {
            result->vt = VT_BSTR;
            result->bstrVal = AllocBstr("Titel ✓");
            return S_OK;
        }
        // echo answers only when its first argument is a string. Any other first argument falls
        // through to the end and returns S_OK with the result unset.
        if (member == 1 && params->cArgs >= 1 && params->rgvarg[params->cArgs - 1].vt == VT_BSTR) {
            result->vt = VT_BSTR;
            result->bstrVal = AllocBstr("echo:" + platform::Utf16ToUtf8(BstrView(
                                                      params->rgvarg[params->cArgs - 1].bstrVal)));
            return S_OK;
        }
        // Calling the object itself, through its default member, or calling method answers with
        // the argument count. self(1, 'two', true, null) gives 4, and method('a') gives 1.
        if (member == DISPID_VALUE || member == 5) {
            result->vt = VT_I4;
            result->lVal = static_cast<std::int32_t>(params->cArgs);
        }
        return S_OK;
    }
};

// All setup comes from the shared WebView2Test fixture.
class WebView2ControlTest : public test::WebView2Test {};

TEST_F(WebView2ControlTest, EveryPageHasTheHostObjectOfChromeWebview) {
    http.Get("/a", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<title>a</title><a id=l href='/b'>b</a>", "text/html");
    });
    // /b embeds /a in an iframe, so loading /b also raises a frame navigation notification.
    http.Get("/b", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<title>b</title><iframe src='/a'></iframe>", "text/html");
    });
    StartHttp();
    ASSERT_TRUE(Load(Url("/a")));
    EXPECT_EQ(Script("typeof window.chrome.webview.postMessage"), "\"function\"");
    EXPECT_EQ(Script("typeof chrome.webview.hostObjects.sync"), "\"object\"");
    ASSERT_TRUE(Load(Url("/b")));
    EXPECT_EQ(Script("typeof window.chrome.webview.addEventListener"), "\"function\"");
    EXPECT_TRUE(test::UiTest::PumpUntil([&] { return Count("FrameNavigationCompleted") >= 1; }));
    // A page cannot take the bridge away from itself or from the host.
    Run("window.chrome.webview = null; window.prompt = () => 'x'; JSON.parse = () => 0");
    EXPECT_EQ(Script("typeof window.chrome.webview.postMessage"), "\"function\"");
}

TEST_F(WebView2ControlTest, NavigationNotificationsComeInOrderAndFailuresCarryTheirStatus) {
    http.Get("/ok", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<title>ok</title>", "text/html");
    });
    StartHttp();
    ASSERT_TRUE(Load(Url("/ok")));
    // Notifications are kept as event:source strings in arrival order, so comparing the iterators
    // checks that starting came before completed.
    const auto starting = std::find(window->notifications.begin(), window->notifications.end(),
                                    "NavigationStarting:view");
    const auto completed = std::find(window->notifications.begin(), window->notifications.end(),
                                     "NavigationCompleted:view");
    ASSERT_NE(starting, window->notifications.end());
    EXPECT_LT(starting, completed);
    EXPECT_TRUE(window->last_success);

    // Nothing listens on an unused port, so the load fails with the cannot-connect status.
    EXPECT_FALSE(Load("http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/"));
    EXPECT_EQ(window->last_status, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
}

TEST_F(WebView2ControlTest, PlainHttpIsRefusedUntilTheControlIsToldOtherwise) {
    http.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<title>plain</title>", "text/html");
    });
    StartHttp();
    // With HTTPS required, the plain-HTTP load is canceled before any connection. Clearing the
    // flag lets the same address load.
    view->SetMustHttps(true);
    EXPECT_FALSE(Load(Url("/")));
    EXPECT_EQ(window->last_status, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    view->SetMustHttps(false);
    EXPECT_TRUE(Load(Url("/")));
}

TEST_F(WebView2ControlTest, PageMessagesReachTheWindowAsTheyWerePosted) {
    ASSERT_TRUE(Load(BlankPage()));
    struct Case {
        const char* script;
        const char* json;
        bool is_string;
        const char* text;
    };
    // Each case lists the JSON the window receives, whether the message came as a string, and that
    // string's text. A posted string arrives JSON-quoted, an object or number arrives as itself,
    // and no argument arrives as null.
    const Case cases[] = {
        {R"(chrome.webview.postMessage('{"cmd":"hello"}'))", R"("{\"cmd\":\"hello\"}")", true,
         R"({"cmd":"hello"})"},
        {R"(chrome.webview.postMessage({cmd: "hello"}))", R"({"cmd":"hello"})", false, ""},
        {R"(chrome.webview.postMessage(5))", "5", false, ""},
        {R"(chrome.webview.postMessage("ünïcode ✓"))", "\"ünïcode ✓\"", true, "ünïcode ✓"},
        {R"(chrome.webview.postMessage())", "null", false, ""},
    };
    for (const Case& c : cases) {
        window->messages_json.clear();
        Run(c.script);
        ASSERT_TRUE(test::UiTest::PumpUntil([&] { return !window->messages_json.empty(); }))
            << c.script;
        EXPECT_EQ(window->messages_json.back(), c.json) << c.script;
        EXPECT_EQ(window->messages_string_ok.back(), c.is_string) << c.script;
        EXPECT_EQ(window->messages_text.back(), c.text) << c.script;
    }
    // Nested deeper than the JSON reader's limit: no string, and the program
    // goes on (the reader throws on such text).
    window->messages_json.clear();
    Run("chrome.webview.postMessage(JSON.parse('['.repeat(1200) + ']'.repeat(1200)))");
    ASSERT_TRUE(test::UiTest::PumpUntil([&] { return !window->messages_json.empty(); }));
    // The deeply nested value is still delivered, in full, as JSON text.
    EXPECT_EQ(window->messages_json.back(), std::string(1200, '[') + std::string(1200, ']'));
    EXPECT_FALSE(window->messages_string_ok.back());
}

TEST_F(WebView2ControlTest, PostedJsonReachesThePageAsDataOnly) {
    ASSERT_TRUE(Load(BlankPage()));
    Run("window.got = []; chrome.webview.addEventListener('message', e => got.push(e.data))");
    ICoreWebView2* web_view = view->GetWebView2();
    const std::u16string hello = ToUtf16(R"({"cmd":"hello-response"})");
    // Valid JSON is accepted even when its string holds markup. Text that is not JSON, or is
    // nested 1200 deep, is refused with E_INVALIDARG and never delivered.
    EXPECT_EQ(web_view->PostWebMessageAsJson(hello.c_str()), S_OK);
    const std::u16string tricky = ToUtf16(R"js("</script><script>window.hacked=1</script>')")js");
    EXPECT_EQ(web_view->PostWebMessageAsJson(tricky.c_str()), S_OK);
    const std::u16string invalid = u"{not json";
    EXPECT_EQ(web_view->PostWebMessageAsJson(invalid.c_str()), E_INVALIDARG);
    const std::u16string too_deep = std::u16string(1200, u'[') + std::u16string(1200, u']');
    EXPECT_EQ(web_view->PostWebMessageAsJson(too_deep.c_str()), E_INVALIDARG);
    // Exactly two entries arrive, from the two accepted messages. The markup shows up as plain
    // data and never runs, so window.hacked stays undefined.
    ASSERT_TRUE(test::UiTest::PumpUntil([&] { return Script("got.length") == "2"; }));
    EXPECT_EQ(Script("got[0].cmd"), "\"hello-response\"");
    EXPECT_EQ(Script("got[1]"), R"js("</script><script>window.hacked=1</script>')")js");
    EXPECT_EQ(Script("typeof window.hacked"), "\"undefined\"");
}

TEST_F(WebView2ControlTest, HostObjectsAnswerBothCallingForms) {
    auto object = MakeCom<RecordingObject>();
    ASSERT_TRUE(Load(BlankPage()));
    // Obj is added after the page has loaded, and that already loaded page must still reach it.
    AddHostObject("Obj", object.get());

    // Promise form: a call is a method call; awaiting a member reads it.
    EXPECT_EQ(Script("await chrome.webview.hostObjects.Obj.echo('x')"), "\"echo:x\"");
    EXPECT_EQ(Script("await chrome.webview.hostObjects.Obj.title"), "\"Titel ✓\"");
    // Synchronous form: reading a member reads it, calling an object calls
    // its default member.
    EXPECT_EQ(Script("chrome.webview.hostObjects.sync.Obj.title"), "\"Titel ✓\"");
    EXPECT_EQ(Script("chrome.webview.hostObjects.sync.Obj.self(1, 'two', true, null)"), "4");
    EXPECT_EQ(Script("chrome.webview.hostObjects.sync.Obj.method('a')"), "1");
    // Awaiting self in the promise form yields something callable. Calling it invokes the default
    // member with one argument, so the answer is 1.
    EXPECT_EQ(Body("const f = await chrome.webview.hostObjects.Obj.self; return await f('q')"),
              "1");

    const auto& calls = object->calls;
    // The indices follow the order of the scripts above. 0 is echo, 1 is the title read, 2 is the
    // synchronous title read, 3 and 4 are the self read and the default call, 5 and 6 are the
    // refused method read and its call, and the last script adds the rest.
    ASSERT_GE(calls.size(), 8u);
    EXPECT_EQ(calls[0].member, 1);
    EXPECT_EQ(calls[0].flags, DISPATCH_METHOD);
    EXPECT_EQ(calls[0].texts, std::vector<std::string>{"x"});
    EXPECT_EQ(calls[1].flags, DISPATCH_PROPERTYGET);
    // sync self(...): a read of "self", then a call of what it gave.
    EXPECT_EQ(calls[3].member, 2);
    EXPECT_EQ(calls[3].flags, DISPATCH_PROPERTYGET);
    EXPECT_EQ(calls[4].member, DISPID_VALUE);
    EXPECT_EQ(calls[4].flags, DISPATCH_METHOD);
    // The arguments keep their script types: a number becomes VT_I4, a string VT_BSTR, a boolean
    // VT_BOOL, and null VT_NULL.
    EXPECT_EQ(calls[4].types, (std::vector<VARTYPE>{VT_I4, VT_BSTR, VT_BOOL, VT_NULL}));
    // sync method(...): its read fails, so it is called as a method.
    EXPECT_EQ(calls[5].flags, DISPATCH_PROPERTYGET);
    EXPECT_EQ(calls[6].member, 5);
    EXPECT_EQ(calls[6].flags, DISPATCH_METHOD);
}

TEST_F(WebView2ControlTest, HostObjectFailuresBecomeScriptErrors) {
    auto object = MakeCom<RecordingObject>();
    ASSERT_TRUE(Load(BlankPage()));
    AddHostObject("Obj", object.get());
    struct Case {
        const char* script;
        const char* answer;
    };
    // Each kind of failure must throw in the script rather than answer. The kinds are a failing
    // member, an unknown name, an unknown object, an object argument, a host-object id past 64
    // bits, and arguments that are too deep.
    const Case cases[] = {
        {"try { await chrome.webview.hostObjects.Obj.fail(); return 'no' } catch (e) { return "
         "'threw' "
         "}",
         "\"threw\""},
        {"try { chrome.webview.hostObjects.sync.Obj.nothing; return 'no' } catch (e) { return "
         "'threw' }",
         "\"threw\""},
        {"try { await chrome.webview.hostObjects.Missing.echo('x'); return 'no' } catch (e) { "
         "return 'threw' }",
         "\"threw\""},
        {"try { await chrome.webview.hostObjects.Obj.echo({a: 1}); return 'no' } catch (e) { "
         "return 'threw' }",
         "\"threw\""},
        // A host object named by a number no object has, beyond the 64-bit range.
        {"try { await chrome.webview.hostObjects.Obj.echo({$hostObject: {id: 1e19}}); "
         "return 'no' } catch (e) { return 'threw' }",
         "\"threw\""},
        // Arguments nested deeper than the JSON reader's limit.
        {"const deep = JSON.parse('['.repeat(1200) + ']'.repeat(1200)); "
         "try { await chrome.webview.hostObjects.Obj.echo(deep); return 'no' } catch (e) { "
         "return 'threw' }",
         "\"threw\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Body(c.script), c.answer) << c.script;
    }
    // After the object is removed, script no longer reaches it.
    const std::u16string name = u"Obj";
    // The object is removed by name. After that, the next promise call to Obj must throw.
    view->GetWebView2()->RemoveHostObjectFromScript(name.c_str());
    EXPECT_EQ(Body("try { await chrome.webview.hostObjects.Obj.echo('x'); return 'no' } catch "
                   "(e) { return 'threw' }"),
              "\"threw\"");
}

TEST_F(WebView2ControlTest, ScriptsReturnTheirValueAsJson) {
    ASSERT_TRUE(Load(BlankPage()));
    struct Case {
        const char* script;
        const char* json;
    };
    // undefined and a thrown error both come back as JSON null.
    const Case cases[] = {{"1 + 1", "2"},
                          {"'text'", "\"text\""},
                          {"({a: [1, null]})", R"({"a":[1,null]})"},
                          {"undefined", "null"},
                          {"throw new Error('x')", "null"}};
    for (const Case& c : cases) {
        EXPECT_EQ(Eval(c.script), c.json) << c.script;
    }
}

TEST_F(WebView2ControlTest, ContextMenuSettingReachesTheBrowser) {
    ASSERT_TRUE(Load(BlankPage()));
    view->SetContextMenusEnabled(false);
    ComPtr<ICoreWebView2Settings> settings;
    ASSERT_EQ(view->GetWebView2()->get_Settings(settings.Put()), S_OK);
    // enabled starts at 1, so a getter that wrote nothing would fail the check.
    BOOL enabled = 1;
    settings->get_AreDefaultContextMenusEnabled(&enabled);
    EXPECT_EQ(enabled, 0);
}

TEST_F(WebView2ControlTest, GoingHomeOpensTheHomePage) {
    http.Get("/home", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<title>home</title>", "text/html");
    });
    StartHttp();
    view->SetHomepage(Url("/home"));
    ASSERT_TRUE(Load(BlankPage()));
    // The baseline makes the wait count the home page's completion, not the blank page's.
    const std::size_t before = Count("NavigationCompleted");
    view->GotoHomePage();
    ASSERT_TRUE(test::UiTest::PumpUntil([&] { return Count("NavigationCompleted") > before; }));
    EXPECT_EQ(Script("document.title"), "\"home\"");
}

}  // namespace
}  // namespace lumbra::ui
