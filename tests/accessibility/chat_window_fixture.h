/*
 * Runs the gateway's web chat inside a test: SetUp builds a temporary program and data folder that
 * links the shipped language and skin files, points the app context and log there, and then starts
 * a local HTTP server on a free loopback port. The server returns the chat's web files and canned
 * API answers, and its chat endpoint streams the pieces of kPieces as server-sent events 250 ms
 * apart. A test calls OpenFrame with a skin pack, which creates the main frame, points it at the
 * server and pumps until the page shows the model name. Eval runs script in the page. TearDown
 * closes the frame before it stops the server and joins its thread.
 */
#pragma once
// Parlette's window on the gateway's own web chat, in this test process: the
// chat's files served with a stand-in for the gateway's API that streams an
// answer piece by piece. Shared by the binaries that read the window through
// AT-SPI and through a screen reader.

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "app/app_context.h"
#include "app/log_file.h"
#include "chat/chat_settings.h"
#include "chat/main_frame.h"
#include "support/temp_dir.h"
#include "ui/message_loop.h"
#include "ui/skin_resources.h"
#include "ui/window_registry.h"
#include "webview2_test_support.h"

namespace lumbra::test {

namespace fs = std::filesystem;

// Streamed in this order; joined, the pieces give exactly kReply ("[echo] " + "alpha " + ... +
// "delta"), so a test can compare the finished answer with kReply.
inline constexpr const char* kPieces[] = {"[echo] ", "alpha ", "beta ", "gamma ", "delta"};
inline constexpr char kReply[] = "[echo] alpha beta gamma delta";

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
inline std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ChatWindowFixture : public UiTest {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        LoadRealPlugin();
        fs::create_directories(dir / "program");
        fs::create_directories(dir / "data");
        fs::create_directories(dir / "run");
        // The runtime folder is left to its owner alone, as the XDG base directory rules ask of
        // XDG_RUNTIME_DIR (0700).
        fs::permissions(dir / "run", fs::perms::owner_all);
        fs::create_directory_symlink(DIST_DIR "/language", dir / "program/language");
        fs::create_directory_symlink(DIST_DIR "/skin", dir / "program/skin");
        // Kept for the fixture's whole life, so the variable stays pointed at the temporary folder
        // for every step of the test.
        runtime_dir = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", dir / "run");
        app::AppContext& context = app::App();
        context.program = app::ProgramKind::Parlette;
        context.program_folder = dir / "program";
        context.data_folder = dir / "data";
        context.deployment = app::LoadDeploymentSettings(DIST_DIR "/deployment.ini");
        app::SetLogPath(dir / "data/run.dat");
        // Serve comes last, once the context points at the temporary folders.
        Serve();
    }

    void TearDown() override {
        // The frame closes first, while the server still answers; join comes after stop because
        // listen_after_bind only returns once the server is stopped.
        CloseFrame();
        http.stop();
        server.join();
        UiTest::TearDown();
    }

    // The chat's own files and a stand-in of its API.
    void Serve() {
        const fs::path web = SOURCE_ROOT "/gateway/web";
        const fs::path modules = SOURCE_ROOT "/gateway/node_modules";
        // Each handler reads its file again on every request, using the path and content type it
        // captured.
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
        // Every file of the chat, as the gateway serves them.
        for (const auto& entry : fs::directory_iterator(web)) {
            const std::string ext = entry.path().extension().string();
            const char* type = ext == ".js"    ? "text/javascript"
                               : ext == ".css" ? "text/css"
                               : ext == ".svg" ? "image/svg+xml"
                                               : "text/html";
            http.Get("/assets/" + entry.path().filename().string(), file(entry.path(), type));
        }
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
                    // The whole stream is written in one call, with a pause after each piece so
                    // the window shows the answer growing. "alpha " becomes "event: delta\ndata:
                    // {"text":"alpha "}\n\n". The pieces hold no quotes, so they need no escaping.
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
        // The socket is already bound, so the port is known before the thread starts;
        // WaitUntilRunning holds the test until requests are accepted.
        server = std::thread([this] { http.listen_after_bind(); });
        WaitUntilRunning(http);
    }

    void OpenFrame(const char* pack) {
        ui::SetSkinFolder(dir / "program/skin");
        // The skin pack is opened with the deployment's password.
        ui::SetResourceZip(pack, app::App().deployment.skin_password.reveal());
        chat::ChatConfig().SetSecrets("tok", {});
        ASSERT_TRUE(chat::CreateMainFrame());
        // Set right after creation, so that CloseFrame still runs the message loop if a later
        // assertion ends the test.
        opened_ = true;
        frame = dynamic_cast<chat::CMainFrame*>(
            ui::WindowFromHandle(ui::FindWindow(chat::kChatWindowClass)));
        ASSERT_NE(frame, nullptr);
        frame->SetHome("http://127.0.0.1:" + std::to_string(port) + "/");
        // As long as the chat window's own tests wait: on two cores busy
        // with the whole suite, a browser's first load can take that long.
        ASSERT_TRUE(PumpUntil([&] { return frame->browser()->GetWebView2() != nullptr; }, 45000));
        // Eval returns JSON, so the expected text keeps its quotes.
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
            // Only after a frame was opened, because only then is a quit message waiting.
            ui::RunMessageLoop();  // takes the quit message the frame's end posted
            opened_ = false;
        }
    }

    std::string Eval(const std::string& script) {
        std::string answer;
        bool done = false;
        // The callback runs while the UI thread is pumped; if no answer comes within 15 s, Eval
        // returns an empty string.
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
    // True from a successful CreateMainFrame until CloseFrame has taken the frame's quit message.
    bool opened_ = false;
};

}  // namespace lumbra::test
