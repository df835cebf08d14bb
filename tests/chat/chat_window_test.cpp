// Parlette's main window with its real skin pack and a real browser of the
// plug-in, on a page of a loopback server: the page's message protocol, the
// failure box, the script object NativeObj in both calling forms, the pages
// of "step" after navigations and the gateway's return, the stored token in
// the home page and where it may go, and a self-signed certificate of the
// loopback host. And what pages other than the chat get: a subframe or page
// of another origin nothing of the bridge, a navigation to another origin
// the user's browser (a recording handler of the test's own home) without
// the token, a download nothing; and what the log takes from a page.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "app/app_context.h"
#include "app/log_file.h"
#include "chat/chat_settings.h"
#include "chat/gateway_watcher.h"
#include "chat/main_frame.h"
#include "chat/native_obj.h"
#include "dialogs/dialog_test_support.h"
#include "gateway/gateway_identity.h"
#include "gateway/gateway_port.h"
#include "support/foreign_listener.h"
#include "support/temp_dir.h"
#include "support/test_json.h"
#include "ui/message_loop.h"
#include "ui/skin_resources.h"
#include "ui/window_registry.h"
#include "webview2_test_support.h"

namespace lumbra::chat {
namespace {

namespace fs = std::filesystem;

constexpr char kChatPage[] = R"(<!doctype html><title>chat</title><script>
window.received = [];
window.calls = [];
function scriptFunction(a, b) { calls.push([a, b]); }
chrome.webview.addEventListener('message', e => received.push(e.data));
</script><p>chat</p>)";

// Closes every plain message box (the toolkit's own dialogs) that shows up,
// remembering its text; while it lives.
class MessageBoxCloser {
  public:
    MessageBoxCloser() { source_ = g_timeout_add(50, &MessageBoxCloser::Close, this); }
    ~MessageBoxCloser() { g_source_remove(source_); }
    std::vector<std::string> texts;

  private:
    static gboolean Close(gpointer data) {
        auto* self = static_cast<MessageBoxCloser*>(data);
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item != nullptr; item = item->next) {
            if (GTK_IS_MESSAGE_DIALOG(item->data) &&
                gtk_widget_get_visible(GTK_WIDGET(item->data))) {
                gchar* text = nullptr;
                g_object_get(item->data, "text", &text, nullptr);
                self->texts.emplace_back(text != nullptr ? text : "");
                g_free(text);
                gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_OK);
            }
        }
        g_list_free(windows);
        return G_SOURCE_CONTINUE;
    }
    guint source_ = 0;
};

class ChatWindowTest : public test::UiTest {
  protected:
    // A first load of a web view while every core is busy elsewhere has
    // taken longer than 15 s; the bound only matters when something is wrong.
    static constexpr int kWaitMs = 45000;

    void SetUp() override {
        test::UiTest::SetUp();
        test::LoadRealPlugin();
        ui::CWebview2UI::SetBrowserExecutableFolder("");
        fs::create_directories(dir / "program");
        fs::create_directories(dir / "data");
        fs::create_directories(dir / "run");
        fs::permissions(dir / "run", fs::perms::owner_all);
        fs::create_directory_symlink(DIST_DIR "/language", dir / "program/language");
        fs::create_directory_symlink(DIST_DIR "/skin", dir / "program/skin");
        runtime_dir = std::make_unique<test::ScopedEnv>("XDG_RUNTIME_DIR", dir / "run");
        app::AppContext& context = app::App();
        context.program = app::ProgramKind::Parlette;
        context.program_folder = dir / "program";
        context.data_folder = dir / "data";
        context.language_code = 0;
        context.deployment = app::LoadDeploymentSettings(DIST_DIR "/deployment.ini");
        ui::SetSkinFolder(dir / "program/skin");
        ui::SetResourceZip("skin_chat_en.skin", context.deployment.skin_password.reveal());
        app::SetLogPath(dir / "data/run.dat");

        http.set_keep_alive_max_count(1);
        http.Get("/chat", [this](const httplib::Request& request, httplib::Response& response) {
            ++chat_requests;
            chat_query = request.get_param_value("code");
            response.set_content(kChatPage, "text/html");
        });
        // The gateway's code desk: a code only for the token's Bearer header.
        http.Post("/api/session-code",
                  [this](const httplib::Request& request, httplib::Response& response) {
                      ++code_requests;
                      if (request.get_header_value("Authorization") != "Bearer tok") {
                          response.status = 401;
                          return;
                      }
                      response.status = 201;
                      response.set_content(R"({"code":"c0de-1_x","expiresInSeconds":60})",
                                           "application/json");
                  });
        port = http.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        server = std::thread([this] { http.listen_after_bind(); });
        test::WaitUntilRunning(http);
    }

    void TearDown() override {
        ui::Window::SetModalHook(nullptr);
        CloseFrame();
        http.stop();
        server.join();
        test::UiTest::TearDown();
    }

    void CloseFrame() {
        if (const ui::WindowHandle window = ui::FindWindow(kChatWindowClass)) {
            ui::SendMessage(window, ui::WM_CLOSE);
            PumpUntil([] { return ui::FindWindow(kChatWindowClass) == 0; });
        }
        frame = nullptr;
        if (opened_a_frame_) {
            // The frame's end posted the quit message; the main loop that
            // would take it is this test: take it, so later dialogs run.
            Pump(50);
            ui::RunMessageLoop();
            opened_a_frame_ = false;
        }
    }

    // The main window as start-up makes it, showing `home` instead of the
    // gateway's address.
    void OpenFrame(const std::string& token, const std::string& home) {
        ChatConfig().SetSecrets(token, {});
        ASSERT_TRUE(CreateMainFrame());
        opened_a_frame_ = true;
        frame = dynamic_cast<CMainFrame*>(ui::WindowFromHandle(ui::FindWindow(kChatWindowClass)));
        ASSERT_NE(frame, nullptr);
        ASSERT_NE(frame->browser(), nullptr);
        home_as_made = frame->home();
        frame->SetHome(home);
        ASSERT_TRUE(PumpUntil([&] { return frame->browser()->GetWebView2() != nullptr; }, kWaitMs));
    }
    void OpenChat() {
        OpenFrame("tok", Url("/chat"));
        ASSERT_TRUE(PumpUntil([&] { return frame->current_page() == kPageChat; }, kWaitMs))
            << WindowState();
    }

    // What the window shows and where its browser is, for a failure's message.
    std::string WindowState() {
        std::string url;
        if (frame->browser() != nullptr && frame->browser()->GetWebView2() != nullptr) {
            webview2::CoTaskString source;
            frame->browser()->GetWebView2()->get_Source(source.Put());
            url = source.Utf8();
        }
        return "page " + std::to_string(frame->current_page()) + ", url \"" + url + "\", home " +
               frame->home() + ", listener ours " +
               (config::IsOwnGatewayPort(frame->home()) ? "yes" : "no") + ", requests " +
               std::to_string(chat_requests.load()) + "\nlog:\n" +
               test::ReadFile(dir / "data/run.dat");
    }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    std::string Eval(const std::string& script) {
        std::string answer;
        bool done = false;
        frame->browser()->ExecuteScript(script, [&](webview2::HRESULT, const std::string& json) {
            answer = json;
            done = true;
        });
        EXPECT_TRUE(PumpUntil([&] { return done; }, kWaitMs)) << script;
        return answer;
    }
    // Runs the statements as the body of an async function and waits until
    // it settled (or the window is gone).
    void Run(const std::string& body) {
        Eval("window.__settled = false; (async () => {" + body +
             "\n})().catch(() => {}).finally(() => { window.__settled = true; });");
        PumpUntil(
            [&] {
                return ui::FindWindow(kChatWindowClass) == 0 || Eval("window.__settled") == "true";
            },
            kWaitMs);
    }

    test::TempDir dir;
    std::unique_ptr<test::ScopedEnv> runtime_dir;
    httplib::Server http;
    std::thread server;
    int port = 0;
    std::atomic<int> chat_requests{0};
    std::atomic<int> code_requests{0};
    std::string chat_query;  // the code of the last chat load
    CMainFrame* frame = nullptr;
    std::string home_as_made;

  private:
    bool opened_a_frame_ = false;
};

// The token buys a one-time code in a header; the page is opened with the
// code, and without a token nothing is asked or opened.
TEST_F(ChatWindowTest, TheChatOpensWithACodeTheTokenBoughtNeverWithTheToken) {
    OpenChat();
    EXPECT_EQ(home_as_made, "http://127.0.0.1:18789");
    EXPECT_EQ(code_requests, 1);
    EXPECT_EQ(chat_query, "c0de-1_x");
    CloseFrame();
    chat_requests = 0;
    OpenFrame("", Url("/chat"));
    ui::SendMessage(frame->handle(), kGatewayReadyMessage);
    Pump(500);
    EXPECT_EQ(chat_requests, 0);
    EXPECT_EQ(frame->current_page(), kPageLoading);
}

TEST_F(ChatWindowTest, HelloIsAnsweredAndRunscriptRunsThePageFunction) {
    OpenChat();
    Eval(R"(chrome.webview.postMessage(JSON.stringify({cmd: "hello"})))");
    ASSERT_TRUE(PumpUntil([&] { return Eval("received.length") == "1"; }, kWaitMs));
    EXPECT_EQ(Eval("JSON.stringify(received[0])"), R"("{\"cmd\":\"hello-response\"}")");
    Eval(R"(chrome.webview.postMessage('{"cmd":"runscript"}'))");
    ASSERT_TRUE(PumpUntil([&] { return Eval("calls.length") == "1"; }, kWaitMs));
    EXPECT_EQ(Eval("calls[0]"), "[5,11]");
}

TEST_F(ChatWindowTest, MessagesThatAreNoCommandChangeNothing) {
    OpenChat();
    for (const char* message :
         {"not json", R"({"cmd":5})", R"({"cmd":"other"})", R"({"cmd":"hello"} x)",
          R"({"cmd":"hello", /* c */ "a": 1})", R"([{"cmd":"hello"}])", ""}) {
        Eval("chrome.webview.postMessage(" + test::JsonQuoted(message) + ")");
    }
    Pump(500);
    EXPECT_EQ(Eval("received.length"), "0");
    EXPECT_EQ(Eval("calls.length"), "0");
    EXPECT_EQ(frame->current_page(), kPageChat);
    // The window goes on working.
    Eval(R"(chrome.webview.postMessage('{"cmd":"hello"}'))");
    EXPECT_TRUE(PumpUntil([&] { return Eval("received.length") == "1"; }, kWaitMs));
}

TEST_F(ChatWindowTest, AMessageThatIsNoStringShowsTheFailureBoxAndTheProgramGoesOn) {
    OpenChat();
    MessageBoxCloser closer;
    Eval(R"(chrome.webview.postMessage({cmd: "hello"}))");
    ASSERT_TRUE(PumpUntil([&] { return !closer.texts.empty(); }, kWaitMs));
    EXPECT_EQ(closer.texts.front(), "TryGetWebMessageAsString failed: 0x80070057");
    EXPECT_EQ(Eval("received.length"), "0");
    Eval(R"(chrome.webview.postMessage('{"cmd":"hello"}'))");
    EXPECT_TRUE(PumpUntil([&] { return Eval("received.length") == "1"; }, kWaitMs));
}

TEST_F(ChatWindowTest, TheScriptObjectFollowsItsDispatchRules) {
    OpenChat();
    struct Shown {
        std::string title;
        std::string text;
    };
    std::vector<Shown> shown;
    ui::Window::SetModalHook([&](ui::Window& dialog) {
        shown.push_back(
            {dialog.FindControl("caption")->GetText(), dialog.FindControl("context")->GetText()});
        dialog.FindControlAs<ui::Button>("btnYes")->Click();
    });
    struct Case {
        const char* script;
        const char* dialog;  // null: none
    };
    const Case cases[] = {
        {R"(chrome.webview.hostObjects.sync.NativeObj.jsToNative("alert", "sync"))", "sync"},
        {R"(await chrome.webview.hostObjects.NativeObj.jsToNative("alert", "promise"))", "promise"},
        {R"(const f = await chrome.webview.hostObjects.NativeObj.jsToNative;
            await f("alert", "two steps"))",
         "two steps"},
        {R"(await chrome.webview.hostObjects.NativeObj.JSTONATIVE("alert", "any case"))",
         "any case"},
        {R"(await chrome.webview.hostObjects.NativeObj.jsToNative("Alert", "x"))", nullptr},
        {R"(await chrome.webview.hostObjects.NativeObj.jsToNative("alert", 5))", nullptr},
        {R"(await chrome.webview.hostObjects.NativeObj.jsToNative("alert"))", nullptr},
        {R"(await chrome.webview.hostObjects.NativeObj.jsToNative("alert", "a", "b"))", nullptr},
        {R"(await chrome.webview.hostObjects.NativeObj.jsToNative("J2N_CloseWindow"))", nullptr},
        {R"(await chrome.webview.hostObjects.NativeObj.jsToNative("j2n_closewindow", ""))",
         nullptr},
        {R"(await chrome.webview.hostObjects.NativeObj.Fun_Log("written ✓"))", nullptr},
        {R"(chrome.webview.hostObjects.sync.NativeObj.fun_log("also written"))", nullptr},
        {R"(await chrome.webview.hostObjects.NativeObj.Fun_Log(7))", nullptr},
    };
    for (const Case& c : cases) {
        shown.clear();
        Run(c.script);
        if (c.dialog != nullptr) {
            ASSERT_EQ(shown.size(), 1u) << c.script;
            EXPECT_EQ(shown[0].title, "Error");
            EXPECT_EQ(shown[0].text, c.dialog);
        } else {
            EXPECT_TRUE(shown.empty()) << c.script;
        }
        ASSERT_NE(ui::FindWindow(kChatWindowClass), 0u) << c.script;
    }
    const std::string log = test::ReadFile(dir / "data/run.dat");
    EXPECT_NE(log.find("-[Parlette]:written ✓\r\n\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("-[Parlette]:also written\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("[Parlette]:7"), std::string::npos) << log;

    Eval(R"(chrome.webview.hostObjects.NativeObj.jsToNative("J2N_CloseWindow", ""), 0)");
    EXPECT_TRUE(PumpUntil([] { return ui::FindWindow(kChatWindowClass) == 0; }, kWaitMs));
}

TEST_F(ChatWindowTest, PagesFollowNavigationAndTheGatewaysReturn) {
    OpenChat();
    EXPECT_EQ(frame->current_page(), kPageChat);
    // The watcher's first answer, after the window loaded the chat by
    // itself, leaves the page as the user has it.
    ASSERT_EQ(Eval("window.begun = 'typed'"), "\"typed\"");
    ui::SendMessage(frame->handle(), kGatewayReadyMessage, kFirstAnswer);
    Pump(500);
    EXPECT_EQ(Eval("window.begun"), "\"typed\"") << "the chat was loaded again";
    EXPECT_EQ(frame->gateway_returns(), 0);
    frame->browser()->Navigate("http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/");
    ASSERT_TRUE(PumpUntil([&] { return frame->current_page() == kPageUnavailable; }, kWaitMs));
    // The watcher's message that the gateway answers again.
    ui::SendMessage(frame->handle(), kGatewayReadyMessage);
    EXPECT_TRUE(PumpUntil([&] { return frame->current_page() == kPageChat; }, kWaitMs));
    EXPECT_EQ(frame->gateway_returns(), 1);

    frame->browser()->Navigate("http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/");
    ASSERT_TRUE(PumpUntil([&] { return frame->current_page() == kPageUnavailable; }, kWaitMs));
    // The refresh button of page 2 goes home as well.
    ui::Button* refresh = nullptr;
    std::function<void(ui::Control*)> find = [&](ui::Control* control) {
        if (control->name() == "btnRefresh" && control->IsVisible()) {
            refresh = dynamic_cast<ui::Button*>(control);
        }
        if (auto* container = dynamic_cast<ui::Container*>(control)) {
            for (const auto& child : container->children()) {
                find(child.get());
            }
        }
    };
    find(frame->FindControl(kStepTabName));
    ASSERT_NE(refresh, nullptr);
    refresh->Click();
    EXPECT_TRUE(PumpUntil([&] { return frame->current_page() == kPageChat; }, kWaitMs));
}

TEST_F(ChatWindowTest, AFirstLoadThatCameToNothingIsMadeAgainWithoutAnyMessage) {
    // The first request of the chat brings no page (the browser drops the
    // load, as when it was lost); later ones bring the chat.
    std::atomic<int> asked{0};
    http.Get("/first-lost", [&asked](const httplib::Request&, httplib::Response& response) {
        if (++asked == 1) {
            response.status = 204;
            return;
        }
        response.set_content(kChatPage, "text/html");
    });
    OpenFrame("tok", Url("/first-lost"));
    ASSERT_TRUE(PumpUntil([&] { return asked >= 1; }, kWaitMs));
    // No gateway-ready message comes: the window loads again by itself.
    EXPECT_TRUE(PumpUntil([&] { return frame->current_page() == kPageChat; }, kWaitMs));
    EXPECT_GE(asked, 2);
    EXPECT_EQ(frame->gateway_returns(), 0);
}

TEST_F(ChatWindowTest, TheWatchersGivingUpShowsItsReasonAndTryAgainAsksItToStartAgain) {
    OpenChat();
    int asked = 0;
    GatewayFailure failure;
    failure.reason = "starting\nkestrune: port 18789 is in use";
    failure.try_again = [&asked] { ++asked; };
    ui::Message message;
    message.id = kGatewayGaveUpMessage;
    message.payload = std::move(failure);
    ui::SendMessage(frame->handle(), std::move(message));
    EXPECT_EQ(frame->current_page(), kPageGaveUp);
    EXPECT_EQ(frame->FindControl("txtGatewayReason")->GetText(),
              "starting\nkestrune: port 18789 is in use");
    EXPECT_EQ(asked, 0);

    // Try again tells the watcher, and goes home as the refresh button does:
    // the chat here, since its address answers.
    frame->FindControlAs<ui::Button>("btnTryAgain")->Click();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(PumpUntil([&] { return frame->current_page() == kPageChat; }, kWaitMs));
}

TEST_F(ChatWindowTest, TheTokenGoesOnlyToTheCurrentUsersListener) {
    if (!test::ForeignListener::Possible()) {
        GTEST_SKIP() << "only root may listen as another user";
    }
    test::ForeignListener foreign("127.0.0.1", 0);
    ASSERT_NE(foreign.port(), 0);
    OpenFrame("tok", "http://127.0.0.1:" + std::to_string(foreign.port()) + "/");
    ASSERT_TRUE(PumpUntil([&] { return frame->current_page() == kPageUnavailable; }, kWaitMs));
    // Neither the gateway's return nor the refresh button sends it there.
    ui::SendMessage(frame->handle(), kGatewayReadyMessage);
    Pump(500);
    frame->FindControlAs<ui::Button>("btnRefresh")->Click();
    Pump(500);
    EXPECT_EQ(frame->current_page(), kPageUnavailable);
    EXPECT_EQ(foreign.Received(), "");
    EXPECT_EQ(Eval("location.href"), "\"about:blank\"");
}

TEST_F(ChatWindowTest, ASelfSignedCertificateOfTheLoopbackHostLoads) {
    test::TempDir keys;
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        (keys / "key.pem") + "' -out '" + (keys / "cert.pem") + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    httplib::SSLServer tls((keys / "cert.pem").c_str(), (keys / "key.pem").c_str());
    tls.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<title>secure chat</title>", "text/html");
    });
    tls.Post("/api/session-code", [](const httplib::Request&, httplib::Response& response) {
        response.status = 201;
        response.set_content(R"({"code":"tls-code"})", "application/json");
    });
    const int tls_port = tls.bind_to_any_port("127.0.0.1");
    std::thread tls_thread([&] { tls.listen_after_bind(); });
    test::WaitUntilRunning(tls);

    // The gateway's file names the port the window trusts.
    ASSERT_TRUE(config::WriteGatewayPort(config::GatewayConfigFile(app::App().data_folder),
                                         static_cast<std::uint16_t>(tls_port)));
    OpenFrame("tok", "https://127.0.0.1:" + std::to_string(tls_port) + "/");
    EXPECT_TRUE(PumpUntil([&] { return frame->current_page() == kPageChat; }, kWaitMs))
        << WindowState();
    EXPECT_EQ(Eval("document.title"), "\"secure chat\"");
    tls.stop();
    tls_thread.join();
}

std::vector<std::string> LogLinesWith(const std::string& log, const std::string& part) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = log.substr(start, end - start);
        if (line.find(part) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST_F(ChatWindowTest, ANavigationToAnotherOriginOpensInTheUsersBrowserWithoutTheToken) {
    test::LoopbackSite other;
    other.server.Get("/elsewhere", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<title>elsewhere</title>", "text/html");
    });
    other.Start();
    test::TestHome::Get().ForgetOpened();
    OpenChat();  // the token is "tok"
    Eval("location.href = '" + other.Url("/elsewhere?token=tok&x=1#part") + "'");
    // The handler is a program of its own; the window goes on meanwhile.
    ASSERT_TRUE(PumpUntil([] { return !test::TestHome::Get().Opened().empty(); }, kWaitMs));
    const auto opened = test::TestHome::Get().Opened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], other.Url("/elsewhere?x=1#part"));
    // The chat stays, bridge and all.
    EXPECT_EQ(Eval("document.title"), "\"chat\"");
    EXPECT_EQ(frame->current_page(), kPageChat);
    Eval(R"(chrome.webview.postMessage('{"cmd":"hello"}'))");
    EXPECT_TRUE(PumpUntil([&] { return Eval("received.length") == "1"; }, kWaitMs));
}

TEST_F(ChatWindowTest, ASubframeOfAnotherOriginAndAPageLeftBehindGetNothingOfTheBridge) {
    test::LoopbackSite other;
    other.server.Get("/frame", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(
            "<script>" +
                test::BridgeProbeScript("NativeObj", "(out) => parent.postMessage(out, '*')") +
                "</script>",
            "text/html");
    });
    other.Start();
    const std::string page = std::string(kChatPage) +
                             "<script>window.reports = []; addEventListener('message', "
                             "e => reports.push(e.data));</script><iframe src='" +
                             other.Url("/frame") + "'></iframe>";
    http.Get("/framed", [&page](const httplib::Request&, httplib::Response& response) {
        response.set_content(page, "text/html");
    });
    // A message that reached the window would bring up its failure box.
    MessageBoxCloser closer;
    OpenFrame("tok", Url("/framed"));
    ASSERT_TRUE(PumpUntil([&] { return frame->current_page() == kPageChat; }, kWaitMs));
    ASSERT_TRUE(PumpUntil([&] { return Eval("reports.length") == "1"; }, kWaitMs));
    EXPECT_EQ(Eval("reports[0].bridge"), "\"undefined\"");
    EXPECT_NE(Eval("reports[0].async").find("error"), std::string::npos);
    EXPECT_NE(Eval("String(reports[0].sync)").find("error"), std::string::npos);

    // The chat page leaves for a page of no origin of its own.
    Eval("location.href = 'about:blank'");
    ASSERT_TRUE(PumpUntil([&] { return Eval("location.href") == "\"about:blank\""; }, kWaitMs));
    Run("await " +
        test::BridgeProbeScript("NativeObj", "(out) => { window.probed = JSON.stringify(out); }"));
    EXPECT_NE(Eval("window.probed").find(R"(\"bridge\":\"undefined\")"), std::string::npos)
        << Eval("window.probed");

    Pump(300);
    EXPECT_TRUE(LogLinesWith(test::ReadFile(dir / "data/run.dat"), "[Parlette]:probe").empty());
    EXPECT_TRUE(closer.texts.empty()) << closer.texts.front();
    EXPECT_NE(ui::FindWindow(kChatWindowClass), 0u);
}

TEST_F(ChatWindowTest, APageLogsOneCleanBoundedLinePerCallAndNoMoreThanItsShare) {
    OpenChat();
    Run(R"(await chrome.webview.hostObjects.NativeObj.Fun_Log(
             "one\r\n2001-01-01 00:00:00-forged\u2028two\ttab"))");
    Run("await chrome.webview.hostObjects.NativeObj.Fun_Log('x'.repeat(1 << 20))");
    std::string log = test::ReadFile(dir / "data/run.dat");
    EXPECT_EQ(LogLinesWith(log, "[Parlette]:one2001-01-01 00:00:00-forgedtwotab").size(), 1u)
        << log;
    EXPECT_EQ(log.find("\r\n2001-01-01 00:00:00-forged"), std::string::npos);
    EXPECT_EQ(log.find("\n2001-01-01 00:00:00-forged"), std::string::npos);
    const auto long_lines = LogLinesWith(log, "[Parlette]:xxx");
    ASSERT_EQ(long_lines.size(), 1u);
    EXPECT_LT(long_lines[0].size(), app::kLogLineBufferBytes);
    EXPECT_EQ(long_lines[0].find(std::string(kPageLogChars + 1, 'x')), std::string::npos);

    // A page that logs without end gets its share, then one line saying so.
    Run("for (let i = 0; i < " + std::to_string(kPageLogLines + 100) +
        "; i++) chrome.webview.hostObjects.sync.NativeObj.Fun_Log('flood ' + i)");
    log = test::ReadFile(dir / "data/run.dat");
    EXPECT_EQ(LogLinesWith(log, "[Parlette]:flood ").size(),
              static_cast<std::size_t>(kPageLogLines - 3));
    EXPECT_EQ(LogLinesWith(log, "later ones are dropped").size(), 1u);
    EXPECT_EQ(ui::FindWindow(kChatWindowClass) != 0, true);
}

// Every file below `folder` whose name holds `part`.
std::vector<std::string> FilesNamed(const std::string& folder, const std::string& part) {
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().find(part) != std::string::npos) {
            found.push_back(it->path());
        }
    }
    return found;
}

TEST_F(ChatWindowTest, DownloadsAreRefusedAndNothingIsStored) {
    const auto attachment = [](const char* name, const char* type) {
        return [name, type](const httplib::Request&, httplib::Response& response) {
            response.set_header("Content-Disposition",
                                std::string("attachment; filename=\"") + name + "\"");
            response.set_content("saved?", type);
        };
    };
    http.Get("/file.bin", attachment("lumbra-refused-1.bin", "application/octet-stream"));
    http.Get("/notes.txt", attachment("lumbra-refused-2.txt", "text/plain"));
    http.Get("/plain.bin", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("bytes", "application/octet-stream");
    });
    http.Get("/linked.txt", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("linked", "text/plain");
    });
    const std::string page =
        std::string(kChatPage) +
        "<a id='save' download='lumbra-refused-3.txt' href='/linked.txt'>s</a>";
    http.Get("/downloads", [&page](const httplib::Request&, httplib::Response& response) {
        response.set_content(page, "text/html");
    });
    OpenFrame("tok", Url("/downloads"));
    ASSERT_TRUE(PumpUntil([&] { return frame->current_page() == kPageChat; }, kWaitMs));
    for (const char* step :
         {"location.href = '/file.bin'", "location.href = '/notes.txt'",
          "location.href = '/plain.bin'", "document.getElementById('save').click()"}) {
        Eval(step);
        Pump(1000);
        EXPECT_EQ(Eval("document.title"), "\"chat\"") << step;
        EXPECT_EQ(frame->current_page(), kPageChat) << step;
    }
    EXPECT_TRUE(FilesNamed(test::TestHome::Get().home(), "lumbra-refused").empty());
    EXPECT_TRUE(FilesNamed(test::TestHome::Get().home(), "plain").empty());
}

}  // namespace
}  // namespace lumbra::chat
