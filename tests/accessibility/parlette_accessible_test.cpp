// Parlette with a conversation, as a screen reader and a keyboard user meet
// it: its window on the gateway's own web chat (the chat's files, served with
// a stand-in for the gateway's API that streams an answer piece by piece).
// Read through AT-SPI, no control is without a name (the window's own in
// English, Arabic and Japanese); a message typed with real key presses is
// sent with Enter, the keyboard stays in the message box, and the finished
// answer is announced once, never piece by piece.

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app_context.h"
#include "app/log_file.h"
#include "atspi_session.h"
#include "chat/chat_settings.h"
#include "chat/main_frame.h"
#include "ui/message_loop.h"
#include "ui/skin_resources.h"
#include "ui/window_registry.h"
#include "webview2_test_support.h"

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPieces[] = {"[echo] ", "alpha ", "beta ", "gamma ", "delta"};
constexpr char kReply[] = "[echo] alpha beta gamma delta";

std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ParletteAccessibleTest : public UiTest {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        LoadRealPlugin();
        fs::create_directories(dir / "program");
        fs::create_directories(dir / "data");
        fs::create_directories(dir / "run");
        fs::permissions(dir / "run", fs::perms::owner_all);
        fs::create_directory_symlink(DIST_DIR "/language", dir / "program/language");
        fs::create_directory_symlink(DIST_DIR "/skin", dir / "program/skin");
        runtime_dir = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", dir / "run");
        app::AppContext& context = app::App();
        context.program = app::ProgramKind::Parlette;
        context.program_folder = dir / "program";
        context.data_folder = dir / "data";
        context.deployment = app::LoadDeploymentSettings(DIST_DIR "/deployment.ini");
        app::SetLogPath(dir / "data/run.dat");
        Serve();
    }

    void TearDown() override {
        CloseFrame();
        http.stop();
        server.join();
        UiTest::TearDown();
    }

    // The chat's own files and a stand-in of its API.
    void Serve() {
        const fs::path web = SOURCE_ROOT "/gateway/web";
        const fs::path modules = SOURCE_ROOT "/gateway/node_modules";
        const auto file = [](fs::path path, const char* type) {
            return [path, type](const httplib::Request&, httplib::Response& response) {
                response.set_content(FileText(path), type);
            };
        };
        http.Get("/", file(web / "index.html", "text/html"));
        // The window opens the chat with a code it asks for first.
        http.Post("/api/session-code", [](const httplib::Request&, httplib::Response& response) {
            response.status = 201;
            response.set_content(R"({"code":"a11y"})", "application/json");
        });
        http.Get("/assets/chat.js", file(web / "chat.js", "text/javascript"));
        http.Get("/assets/chat.css", file(web / "chat.css", "text/css"));
        http.Get("/assets/icon.svg", file(web / "icon.svg", "image/svg+xml"));
        http.Get("/assets/vendor/marked.js",
                 file(modules / "marked/lib/marked.esm.js", "text/javascript"));
        http.Get("/assets/vendor/purify.js",
                 file(modules / "dompurify/dist/purify.es.mjs", "text/javascript"));
        http.Get("/api/info", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"model":"openai/echo","modelName":"Echo","agent":"Helper"})",
                                 "application/json");
        });
        http.Post("/api/chat", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "text/event-stream", [](std::size_t, httplib::DataSink& sink) {
                    for (const char* piece : kPieces) {
                        const std::string event =
                            std::string("event: delta\ndata: {\"text\":\"") + piece + "\"}\n\n";
                        sink.write(event.data(), event.size());
                        std::this_thread::sleep_for(std::chrono::milliseconds(250));
                    }
                    const std::string done = "event: done\ndata: {}\n\n";
                    sink.write(done.data(), done.size());
                    sink.done();
                    return true;
                });
        });
        port = http.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        server = std::thread([this] { http.listen_after_bind(); });
        WaitUntilRunning(http);
    }

    void OpenFrame(const char* pack) {
        ui::SetSkinFolder(dir / "program/skin");
        ui::SetResourceZip(pack, app::App().deployment.skin_password.reveal());
        chat::ChatConfig().SetSecrets("tok", {});
        ASSERT_TRUE(chat::CreateMainFrame());
        opened_ = true;
        frame = dynamic_cast<chat::CMainFrame*>(
            ui::WindowFromHandle(ui::FindWindow(chat::kChatWindowClass)));
        ASSERT_NE(frame, nullptr);
        frame->SetHome("http://127.0.0.1:" + std::to_string(port) + "/");
        // As long as the chat window's own tests wait: on two cores busy
        // with the whole suite, a browser's first load can take that long.
        ASSERT_TRUE(PumpUntil([&] { return frame->browser()->GetWebView2() != nullptr; }, 45000));
        ASSERT_TRUE(PumpUntil(
            [&] { return Eval("document.getElementById('model')?.textContent") == "\"Echo\""; },
            45000))
            << "the chat did not load";
    }

    void CloseFrame() {
        if (const ui::WindowHandle window = ui::FindWindow(chat::kChatWindowClass)) {
            ui::SendMessage(window, ui::WM_CLOSE);
            PumpUntil([] { return ui::FindWindow(chat::kChatWindowClass) == 0; });
        }
        frame = nullptr;
        if (opened_) {
            Pump(50);
            ui::RunMessageLoop();  // takes the quit message the frame's end posted
            opened_ = false;
        }
    }

    std::string Eval(const std::string& script) {
        std::string answer;
        bool done = false;
        frame->browser()->ExecuteScript(script, [&](webview2::HRESULT, const std::string& json) {
            answer = json;
            done = true;
        });
        PumpUntil([&] { return done; }, 15000);
        return answer;
    }

    TempDir dir;
    std::unique_ptr<ScopedEnv> runtime_dir;
    httplib::Server http;
    std::thread server;
    int port = 0;
    chat::CMainFrame* frame = nullptr;

  private:
    bool opened_ = false;
};

TEST_F(ParletteAccessibleTest, EveryControlOfTheWindowAndTheChatIsNamed) {
    std::vector<std::string> english;
    for (const char* pack : {"skin_chat_en.skin", "skin_chat_ar.skin", "skin_chat_jp.skin"}) {
        SCOPED_TRACE(pack);
        OpenFrame(pack);
        // The chat follows the desktop's text size (the binary runs at one
        // and a half times): the page is laid out that much narrower in CSS
        // pixels than the view is wide.
        const double scale = gdk_screen_get_resolution(gdk_screen_get_default()) / 96.0;
        const int view_width = gtk_widget_get_allocated_width(frame->browser()->widget());
        const int page_width = std::atoi(Eval("window.innerWidth").c_str());
        EXPECT_NEAR(page_width * scale, view_width, 4 * scale) << "text scale " << scale;
        const std::vector<AccessibleNode> nodes = ReadAccessibleTree();
        std::vector<std::string> window_buttons;
        bool in_page = false;
        std::string attributes;
        for (const AccessibleNode& node : nodes) {
            in_page = in_page || node.role == "document web";
            attributes += node.attributes + ",";
            if (!IsControlRole(node.role) || !node.Has("showing")) {
                continue;
            }
            EXPECT_FALSE(node.name.empty()) << "a " << node.role << " without a name";
            EXPECT_TRUE(Sayable(node.name)) << "a symbol is read as the name: " << node.name;
            if (!in_page && node.role == "push button") {
                window_buttons.push_back(node.name);
            }
        }
        EXPECT_TRUE(in_page) << "the reader does not reach the chat";
        for (const char* landmark : {"xml-roles:banner", "xml-roles:main", "xml-roles:form"}) {
            EXPECT_NE(attributes.find(landmark), std::string::npos) << "no " << landmark;
        }
        ASSERT_FALSE(window_buttons.empty());

        // F10 opens the window's menu with named items.
        TypeKeys(frame->gtk_window(), {"F10"});
        int items = 0;
        for (int tries = 0; tries < 20 && items == 0; ++tries) {
            for (const AccessibleNode& node : ReadAccessibleTree()) {
                if (node.role == "menu item" && node.Has("showing")) {
                    ++items;
                    EXPECT_TRUE(Sayable(node.name));
                }
            }
        }
        EXPECT_GE(items, 3) << "F10 did not open the menu";
        TypeKeysToFocus({"Escape"});
        if (english.empty()) {
            english = window_buttons;
        } else {
            ASSERT_EQ(window_buttons.size(), english.size());
            for (std::size_t i = 0; i < english.size(); ++i) {
                EXPECT_NE(window_buttons[i], english[i]) << "left in English";
            }
        }
        CloseFrame();
    }
}

TEST_F(ParletteAccessibleTest, AMessageTypedAndSentWithKeysGetsItsAnswerAnnouncedOnce) {
    for (const char* pack : {"skin_chat_en.skin", "skin_chat_ar.skin"}) {
        SCOPED_TRACE(pack);
        OpenFrame(pack);
        // The keyboard in the page, where the chat's own script puts it into
        // the message box.
        gtk_window_present(frame->gtk_window());
        gtk_widget_child_focus(frame->browser()->widget(), GTK_DIR_TAB_FORWARD);
        Eval("sessionStorage.clear(); document.getElementById('input').focus()");
        LiveRegionListener listener(6);
        ASSERT_TRUE(listener.listening());
        TypeKeys(frame->gtk_window(), {"h", "e", "l", "l", "o", "Return"});
        ASSERT_TRUE(PumpUntil(
            [&] {
                return Eval(
                           "document.querySelector('.msg.assistant:not(.pending)')?.innerText.trim("
                           ")") == std::string("\"") + kReply + "\"";
            },
            15000))
            << "the answer did not arrive; the page shows: "
            << Eval(
                   "document.getElementById('log').innerText + ' | input: ' + "
                   "document.getElementById('input').value + ' | focus: ' + "
                   "document.activeElement?.id + ' ' + document.hasFocus()");
        SaveShot(
            std::string("textscale150_parlette_chat_") + std::string(pack).substr(10, 2) + ".png",
            frame->gtk_window());
        EXPECT_EQ(Eval("document.querySelector('.msg.user')?.textContent"), "\"hello\"");
        EXPECT_EQ(Eval("document.activeElement?.id"), "\"input\"")
            << "the keyboard left the message box";
        const std::vector<std::string> heard = listener.Heard();
        int answers = 0;
        for (const std::string& text : heard) {
            if (text.find("alpha") != std::string::npos ||
                text.find("[echo]") != std::string::npos) {
                ++answers;
                EXPECT_NE(text.find(kReply), std::string::npos) << "a piece was read: " << text;
            }
        }
        EXPECT_EQ(answers, 1) << "announcements: " << heard.size();
        // A new conversation from the keyboard: Enter on its button clears
        // the conversation and puts the keyboard back in the message box.
        Eval("document.getElementById('new-chat').focus()");
        TypeKeys(frame->gtk_window(), {"Return"});
        EXPECT_TRUE(PumpUntil(
            [&] { return Eval("document.querySelectorAll('.msg').length") == "0"; }, 5000));
        EXPECT_EQ(Eval("document.activeElement?.id"), "\"input\"");
        CloseFrame();
    }
}

}  // namespace
}  // namespace lumbra::test
