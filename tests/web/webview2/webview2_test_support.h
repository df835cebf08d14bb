#pragma once
// A window with one browser control of the plug-in, a loopback web server,
// and helpers that load pages and run script in them, for the tests of the
// browser control and of the chat window's browser host.

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/reader.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "ui_test_support.h"
#include "web/webview2/control/webview2_control.h"

namespace lumbra::test {

// The plug-in of the program folder, loaded once per test process.
inline void LoadRealPlugin() {
    static const bool loaded = ui::LoadWebView2Plugin(DIST_DIR "/wovenweb2.so");
    ASSERT_TRUE(loaded) << "wovenweb2.so does not load";
}

// A port nothing listens on (taken from the system, then given back).
inline int UnusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Waits (bounded) until a server started on another thread accepts.
inline void WaitUntilRunning(httplib::Server& server) {
    for (int i = 0; i < 500 && !server.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(server.is_running());
}

// A web server of an origin of its own (its own loopback port), serving the
// pages the test adds to `server` before Start.
class LoopbackSite {
  public:
    LoopbackSite() = default;
    LoopbackSite(const LoopbackSite&) = delete;
    LoopbackSite& operator=(const LoopbackSite&) = delete;
    ~LoopbackSite() {
        if (thread_.joinable()) {
            server.stop();
            thread_.join();
        }
    }
    void Start() {
        server.set_keep_alive_max_count(1);
        port_ = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server.listen_after_bind(); });
        WaitUntilRunning(server);
    }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string Url(const std::string& path) const { return Origin() + path; }

    httplib::Server server;

  private:
    int port_ = 0;
    std::thread thread_;
};

// Script for a page that should have nothing of the bridge: it tries every
// channel the browser has for the bridge, as an attacker knowing their names
// would, and calls `report` with what it got. `object` names a host object.
inline std::string BridgeProbeScript(const std::string& object, const std::string& report) {
    return R"JS((async () => {
  const out = {};
  out.bridge = typeof (window.chrome && window.chrome.webview);
  const handlers = (window.webkit && window.webkit.messageHandlers) || {};
  const request = JSON.stringify({object: {name: ")JS" +
           object + R"JS("}, kind: "call", member: "Fun_Log", args: ["probe"]});
  try { handlers.lumbraWebMessage.postMessage('{"cmd":"hello"}'); } catch (e) {}
  try { handlers.lumbraWebMessage.postMessage(["0", '{"cmd":"hello"}']); } catch (e) {}
  try { out.async = await handlers.lumbraHostObject.postMessage(request); }
  catch (e) { out.async = "threw"; }
  try { out.sync = prompt("\x01lumbra-host-object-call", request); }
  catch (e) { out.sync = "threw"; }
  ()JS" + report +
           R"JS()(out);
})();)JS";
}

class BrowserWindow : public RecordingWindow {
  public:
    BrowserWindow() : RecordingWindow("WebView2TestWndClass", "browser.xml") {}
    std::unique_ptr<ui::Control> CreateControl(std::string_view class_name) override {
        if (class_name == ui::kWebView2ControlClass) {
            return std::make_unique<ui::CWebview2UI>(this);
        }
        return nullptr;
    }
    void Notify(ui::TNotify& notify) override {
        namespace wv2 = lumbra::webview2;
        if (notify.type == "NavigationCompleted") {
            auto* args =
                reinterpret_cast<wv2::ICoreWebView2NavigationCompletedEventArgs*>(notify.lparam);
            wv2::BOOL success = 0;
            args->get_IsSuccess(&success);
            last_success = success != 0;
            args->get_WebErrorStatus(&last_status);
        } else if (notify.type == "WebMessageReceived") {
            auto* args =
                reinterpret_cast<wv2::ICoreWebView2WebMessageReceivedEventArgs*>(notify.lparam);
            wv2::CoTaskString json;
            wv2::CoTaskString text;
            args->get_WebMessageAsJson(json.Put());
            const bool is_string = wv2::Succeeded(args->TryGetWebMessageAsString(text.Put()));
            messages_json.push_back(json.Utf8());
            messages_string_ok.push_back(is_string);
            messages_text.push_back(text.Utf8());
        } else if (notify.type == "ForeignNavigationRefused") {
            auto* args =
                reinterpret_cast<wv2::ICoreWebView2ForeignNavigationEventArgs*>(notify.lparam);
            wv2::CoTaskString uri;
            args->get_Uri(uri.Put());
            refused.push_back(uri.Utf8());
        }
        RecordingWindow::Notify(notify);
    }

    bool last_success = false;
    lumbra::webview2::COREWEBVIEW2_WEB_ERROR_STATUS last_status{};
    std::vector<std::string> messages_json;
    std::vector<bool> messages_string_ok;
    std::vector<std::string> messages_text;
    std::vector<std::string> refused;  // addresses of ForeignNavigationRefused
};

class WebView2Test : public UiTest {
  protected:
    static constexpr int kLoadMs = 15000;

    void SetUp() override {
        UiTest::SetUp();
        LoadRealPlugin();
        ui::CWebview2UI::SetBrowserExecutableFolder(BrowserFolder());
        WriteFile(skin / "browser.xml", R"(<Window size="640,480">
  <VerticalLayout><WebView2 name="view"/></VerticalLayout>
</Window>)");
        WriteFile(pages / "blank.html", "<!doctype html><title>blank</title><p>blank</p>");
        window = std::make_unique<BrowserWindow>();
        ASSERT_TRUE(window->Create(0, "browser", ui::WS_VISIBLE));
        view = window->FindControlAs<ui::CWebview2UI>("view");
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return Count("OnWebView2Created") == 1; }, kLoadMs))
            << "no browser: 0x" << std::hex << view->LastError();
        view->SetMustHttps(false);
    }
    void TearDown() override {
        window.reset();
        ui::CWebview2UI::SetBrowserExecutableFolder("");
        if (server_thread_.joinable()) {
            http.stop();
            server_thread_.join();
        }
        UiTest::TearDown();
    }

    // The runtime folder the browsers use; empty: the installed runtime.
    virtual std::string BrowserFolder() const { return {}; }

    void StartHttp() {
        // One request per connection: the browser keeps no connection open
        // that the server would wait for when it stops.
        http.set_keep_alive_max_count(1);
        port_ = http.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        server_thread_ = std::thread([this] { http.listen_after_bind(); });
        WaitUntilRunning(http);
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string BlankPage() const { return "file://" + (pages / "blank.html"); }

    std::size_t Count(const std::string& type) const {
        return static_cast<std::size_t>(
            std::count(window->notifications.begin(), window->notifications.end(), type + ":view"));
    }

    // Loads the address and waits for its NavigationCompleted: its success.
    bool Load(const std::string& url) {
        const std::size_t before = Count("NavigationCompleted");
        if (!view->Navigate(url)) {
            return false;
        }
        EXPECT_TRUE(PumpUntil([&] { return Count("NavigationCompleted") > before; }, kLoadMs))
            << url;
        return window->last_success;
    }

    // ExecuteScript as the browser runs it: the value as JSON.
    std::string Eval(const std::string& script) {
        std::string answer;
        bool done = false;
        view->ExecuteScript(script, [&](lumbra::webview2::HRESULT, const std::string& json) {
            answer = json;
            done = true;
        });
        EXPECT_TRUE(PumpUntil([&] { return done; }, kLoadMs)) << script;
        return answer;
    }
    // The body of an async function (return and await work); its settled
    // value as JSON, or "error:<message>".
    std::string Body(const std::string& body) {
        Eval("window.__answer = undefined; (async () => {" + body +
             "\n})().then(v => { window.__answer = JSON.stringify(v === undefined ? null : v); },"
             " e => { window.__answer = 'error:' + e.message; });");
        std::string answer = "null";
        EXPECT_TRUE(PumpUntil(
            [&] {
                answer = Eval("window.__answer === undefined ? null : window.__answer");
                return answer != "null";
            },
            kLoadMs))
            << body;
        // The value arrives as a JSON text inside a JSON string.
        Json::CharReaderBuilder builder;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value text;
        reader->parse(answer.data(), answer.data() + answer.size(), &text, nullptr);
        return text.isString() ? text.asString() : answer;
    }
    std::string Script(const std::string& expression) {
        return Body("return (" + expression + ");");
    }
    void Run(const std::string& statements) { Body(statements); }

    void AddHostObject(const std::string& name, lumbra::webview2::IDispatch* object) {
        namespace wv2 = lumbra::webview2;
        wv2::VARIANT value;
        wv2::VariantInit(&value);
        value.vt = wv2::VT_DISPATCH;
        value.pdispVal = object;
        const std::u16string wide = wv2::ToUtf16(name);
        ASSERT_EQ(view->GetWebView2()->AddHostObjectToScript(wide.c_str(), &value), wv2::S_OK);
    }

    TempDir pages;
    httplib::Server http;
    std::unique_ptr<BrowserWindow> window;
    ui::CWebview2UI* view = nullptr;

  private:
    int port_ = 0;
    std::thread server_thread_;
};

}  // namespace lumbra::test
