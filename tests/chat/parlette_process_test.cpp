// Whole-process tests of Parlette: the real program file with its program
// folder, the real gateway from the runtime bundle, the real servers
// service, watched on the test display and through the program's test hook.
// The test process runs in private PID, /proc and network namespaces (see
// private_namespaces.h), so the gateway's fixed port is its own and ending
// processes by name touches nothing outside.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "ipc/single_instance.h"
#include "platform/ini_file.h"
#include "platform/process.h"
#include "private_display.h"
#include "private_namespaces.h"
#include "support/foreign_listener.h"
#include "support/gateway_section.h"
#include "support/loopback_peer.h"
#include "support/namespace_processes.h"
#include "support/private_session_bus.h"
#include "support/session_environment.h"
#include "support/signed_manifest.h"
#include "support/started_programs.h"
#include "support/temp_dir.h"
#include "support/test_json.h"
#include "support/x_screen.h"
#include "support/x_windows.h"

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const bool kInPrivateNamespaces = EnterPrivateNamespaces();

// One display per test process, made at the first test's start.
PrivateDisplay& Display() {
    static PrivateDisplay display;
    return display;
}

constexpr char kChatWindowClass[] = "LumbraChatWndClass";
constexpr char kToken[] = "c0ffee00c0ffee00";
constexpr int kGatewayPort = 18789;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::string ShotsFolder() {
    const char* folder = std::getenv("LUMBRA_SHOTS");
    return folder != nullptr ? folder : "";
}

// A picture of the whole test display, when pictures are asked for.
void Shot(const std::string& name) {
    if (ShotsFolder().empty()) {
        return;
    }
    fs::create_directories(ShotsFolder());
    const auto code = platform::WaitProcess(
        platform::StartProcess(DIST_DIR "/../tools/screengrab", {ShotsFolder() + "/" + name})
            .value_or(0),
        15000);
    EXPECT_EQ(code, 0) << name;
}

class ParletteProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kInPrivateNamespaces) {
            GTEST_SKIP() << "private namespaces are not permitted here";
        }
        ASSERT_TRUE(Display().ready()) << "no display of our own";
        program = dir / "program";
        data = dir / "home/.local/share/LumbraKestrune";
        fs::create_directories(program);
        fs::copy_file(DIST_DIR "/Parlette", program + "/Parlette");
        for (const char* file : {"deployment.ini", "Config.ini", "oem.ini"}) {
            fs::copy_file(std::string(DIST_DIR "/") + file, program + "/" + file);
        }
        for (const char* link : {"language", "skin", "wovenweb2.so", "7z.so"}) {
            fs::create_symlink(std::string(DIST_DIR "/") + link, program + "/" + link);
        }
        fs::create_directories(dir / "run");
        ::chmod((dir / "run").c_str(), 0700);
        runtime_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", dir / "run");
        fs::create_directories(data + "/.kestrune/workspace");
    }

    void TearDown() override {
        if (!kInPrivateNamespaces) {
            return;
        }
        ui::SendToRunningInstance(kChatWindowClass, {ui::InstanceCommand::Close});
        programs_.ReapAll(5000);
        // Everything else of this namespace is ours: a restarted Parlette,
        // the gateways.
        for (const pid_t pid : Processes([](const std::string&) { return true; })) {
            if (pid != Display().pid()) {
                ::kill(pid, SIGKILL);
            }
        }
        // This process is the namespace's first: the ended processes that
        // were not its children became its own, and it collects them.
        WaitFor(
            [] {
                while (::waitpid(-1, nullptr, WNOHANG) > 0) {
                }
                return Processes([](const std::string&) { return true; }).size() <= 1;
            },
            10s);
    }

    // The runtime bundle as Corvane's installer leaves it, and a gateway
    // configuration whose model is the fake provider's (started here).
    void InstallGateway(std::vector<std::string> provider_options = {}) {
        const std::string command =
            "7z x -y -bso0 -bsp0 -o'" + data + "' '" BUNDLES_DIR "/plugin.7z' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        provider = std::make_unique<LoopbackPeer>("fake_provider.js", std::move(provider_options));
        Json::Value config;
        config["gateway"] = LoopbackGatewaySection(kGatewayPort);
        config["models"]["providers"]["openai"] = JsonObject(
            {{"api", "openai-completions"},
             {"apiKey", "${OPENAI_API_KEY}"},
             {"baseUrl", provider->Url("/v1")},
             {"models", JsonArray({JsonObject({{"id", "gpt-test"}, {"name", "GPT Test"}})})}});
        config["agents"]["defaults"] = JsonObject(
            {{"model", JsonObject({{"primary", "openai/gpt-test"}})},
             {"models", JsonObject({{"openai/gpt-test", JsonObject({{"alias", "GPT Test"}})}})},
             {"workspace", "${KESTRUNE_WORKSPACE}"}});
        WriteFile(data + "/.kestrune/kestrune.json", JsonText(config));
        WriteFile(data + "/.kestrune/workspace/AGENTS.md", "# Helper\nYou help.\n");
        // The key the catalog names for the provider, as Corvane stores it.
        WriteFile(data + "/cd.dat", "[Model]\ncount=1\n[Model_0]\napiKey=OPENAI_API_KEY\n");
        KeepSignedCatalogManifest(data);
    }

    // The servers service's update server, handing out a release manifest of
    // the build's bundles signed with the test key, which the program folder
    // is made to trust.
    std::unique_ptr<LoopbackPeer> StartUpdateServer() {
        ManifestWriter release(100);
        for (const char* bundle : {"plugin.7z", "plugin2.7z", "Edge.7z"}) {
            release.AddFile(bundle, std::string(BUNDLES_DIR "/") + bundle);
        }
        release.WriteTo(dir / "served/release/" + kServedManifestFolder);
        WriteFile(dir / "update-service.json",
                  JsonText(JsonObject({{"dataFolder", dir / "served"},
                                       {"updateServer", JsonObject({{"port", 0}})}})));
        auto update = std::make_unique<LoopbackPeer>(
            "server/main.js", std::vector<std::string>{"--config", dir / "update-service.json",
                                                       "--role", "update", "--port", "0"});
        EXPECT_TRUE(platform::ini::WriteText(program + "/deployment.ini", "Servers", "UpdateServer",
                                             update->Url()));
        EXPECT_TRUE(platform::ini::WriteText(program + "/deployment.ini", "Secrets",
                                             "UpdatePublicKey",
                                             SigningKey::Fixture().PublicKeyBase64()));
        return update;
    }

    void StoreToken(const std::string& token) {
        ASSERT_TRUE(platform::ini::WriteText(data + "/Config.ini", "Setting", "KrToken", token));
        ASSERT_TRUE(
            platform::ini::WriteText(data + "/Config.ini", "Setting", "OPENAI_API_KEY", "sk-test"));
    }

    pid_t Start(std::vector<std::string> extra_env = {}) {
        std::vector<std::string> env = ProgramEnvironment(
            dir.path(), {
                            "XDG_CACHE_HOME=" + (dir / "home/.cache"),
                            "TMPDIR=" + (dir / "tmp"),
                            "LUMBRA_CHAT_HOOK=" + HookPath(),
                            // The graphics driver's shader cache is written whenever the
                            // browser draws; it would hide what the program itself writes.
                            "MESA_SHADER_CACHE_DISABLE=true",
                        });
        fs::create_directories(dir / "tmp");
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        return programs_.Start(program + "/Parlette", {},
                               platform::ProcessOptions{.working_folder = {}, .environment = env});
    }

    std::optional<int> Finish(pid_t pid, int timeout_ms) {
        return programs_.Finish(pid, timeout_ms);
    }

    std::string HookPath() const { return dir / "hook.sock"; }

    // One request to the program's test hook; "" when nobody answers.
    std::string Hook(const std::string& request) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, HookPath().c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return {};
        }
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        std::string answer;
        char buffer[4096];
        for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            answer.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(fd);
        return answer;
    }
    Json::Value State() {
        const std::string answer = Hook("state");
        if (!answer.starts_with("ok\n")) {
            return Json::Value(Json::objectValue);
        }
        return ParseJson(answer.substr(3));
    }
    int Page() {
        const auto state = State();
        return state.isMember("page") ? state["page"].asInt() : -1;
    }
    int Returns() {
        const auto state = State();
        return state.isMember("returns") ? state["returns"].asInt() : -1;
    }
    // How often the watcher told the window the gateway answers, whether or
    // not that loaded the page.
    int Answers() {
        const auto state = State();
        return state.isMember("answers") ? state["answers"].asInt() : -1;
    }
    // The chat is on page 1 and its own script has run: its header names
    // the model.
    bool ChatShown() {
        return Page() == 1 &&
               Eval("document.getElementById('model').textContent") == "\"GPT Test\"";
    }
    std::string Eval(const std::string& script) {
        const std::string answer = Hook("eval\n" + script);
        return answer.starts_with("ok\n") ? answer.substr(3) : "";
    }

    static std::vector<pid_t> Processes(const std::function<bool(const std::string& exe)>& keep) {
        return lumbra::test::ProcessesWhere(keep);
    }
    std::vector<pid_t> Gateways() const {
        const std::string node = fs::canonical(data + "/plugin/node").string();
        return Processes([&node](const std::string& exe) { return exe == node; });
    }
    std::string GatewayLog() const { return ReadFile(data + "/plugin/kestrune.dat"); }
    // Page loads the gateway served: its log lines of "GET / 200".
    // Whether the browser shows the chat: the gateway's page, where the
    // one-time code it was opened with led once spent.
    static bool IsChatAddress(const std::string& url) { return url == "http://127.0.0.1:18789/"; }

    // A load is the code's exchange (303) and then the page itself (200).
    static int PageLoads(const std::string& log) {
        int count = 0;
        for (std::size_t at = log.find(" GET / 200 "); at != std::string::npos;
             at = log.find(" GET / 200 ", at + 1)) {
            ++count;
        }
        return count;
    }

    std::optional<XWindowInfo> ChatWindowOf(pid_t pid) {
        const auto windows = WindowsOf(pid, "Parlette");
        return windows.empty() ? std::nullopt : std::optional(windows.front());
    }
    std::string Dialogs() { return ReadFile(dir / "dialogs.txt"); }

    TempDir dir;
    std::string program;
    std::string data;
    std::unique_ptr<LoopbackPeer> provider;
    StartedPrograms programs_;
    std::unique_ptr<ScopedEnv> runtime_;
};

// Every file below the test folder with its size and modification time.
using FileList = std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>>;

FileList Files(const std::string& root) {
    FileList files;
    for (auto it =
             fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
        std::error_code error;
        if (it->is_symlink(error)) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string path = it->path().string();
        // The running gateway's own output grows while it runs.
        if (path.ends_with("/kestrune.dat") || !it->is_regular_file(error)) {
            continue;
        }
        files[path] = {it->file_size(error), it->last_write_time(error)};
    }
    return files;
}

// The paths that differ between two lists, one a line.
std::string Changes(const FileList& before, const FileList& after) {
    std::string changes;
    for (const auto& [path, look] : after) {
        const auto found = before.find(path);
        if (found == before.end()) {
            changes += "added " + path + "\n";
        } else if (found->second != look) {
            changes += "changed " + path + "\n";
        }
    }
    for (const auto& [path, look] : before) {
        if (after.count(path) == 0) {
            changes += "removed " + path + "\n";
        }
    }
    return changes;
}

TEST_F(ParletteProcessTest, ASecondStartBringsTheFirstUpAndEndsWithoutTouchingAFile) {
    InstallGateway();
    StoreToken(kToken);
    const pid_t first = Start();
    ASSERT_TRUE(WaitFor([&] { return ChatWindowOf(first) && ChatWindowOf(first)->viewable; }));
    ASSERT_TRUE(WaitFor([&] { return Page() == 1; }));
    const auto before = Files(dir.path());

    const pid_t second = Start();
    EXPECT_EQ(Finish(second, 15000), 0);
    EXPECT_TRUE(WindowsOf(second).empty());
    EXPECT_TRUE(ChatWindowOf(first) && ChatWindowOf(first)->viewable);
    EXPECT_EQ(Changes(before, Files(dir.path())), "");
    EXPECT_EQ(::kill(first, 0), 0);
}

// The chat opens with a one-time code the token bought in a header, even
// when the session names a proxy for everything (no "no_proxy"): the proxy
// sees nothing, and neither an address nor the gateway's log carries the
// token.
TEST_F(ParletteProcessTest, TheChatOpensWithACodeAndNoProxyOrLogSeesTheToken) {
    InstallGateway();
    StoreToken(kToken);
    const int proxy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(proxy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(proxy, 16), 0);
    ASSERT_EQ(::getsockname(proxy, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    pid_t pid = Start({"http_proxy=" + proxy_url, "HTTP_PROXY=" + proxy_url,
                       "all_proxy=" + proxy_url, "no_proxy=", "NO_PROXY="});
    ASSERT_TRUE(WaitFor([&] { return Page() == 1; }));
    EXPECT_EQ(State()["home"], "http://127.0.0.1:18789");
    EXPECT_TRUE(IsChatAddress(State()["url"].asString())) << JsonText(State());
    EXPECT_EQ(Eval("document.getElementById('input') !== null"), "true");
    // The page's own calls work with the session the code left.
    EXPECT_EQ(Eval("(() => { const x = new XMLHttpRequest(); x.open('GET', "
                   "'/api/conversations', false); x.send(); return x.status; })()"),
              "200");
    const int reached = ::accept4(proxy, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_LT(reached, 0) << "the proxy was asked";
    ::close(proxy);
    EXPECT_EQ(GatewayLog().find(kToken), std::string::npos) << GatewayLog();
    EXPECT_NE(GatewayLog().find("/api/session-code"), std::string::npos) << GatewayLog();
    ui::SendToRunningInstance(kChatWindowClass, {ui::InstanceCommand::Close});
    EXPECT_EQ(Finish(pid, 15000), 0);
    for (const pid_t gateway : Gateways()) {
        ::kill(gateway, SIGKILL);
    }
    ASSERT_TRUE(WaitFor([&] { return Gateways().empty(); }));

    // Without a stored token the gateway, which needs one, does not come
    // up: page 2 stays.
    ASSERT_TRUE(platform::ini::DeleteKey(data + "/Config.ini", "Setting", "KrToken"));
    pid = Start();
    ASSERT_TRUE(WaitFor([&] { return Page() == 2; }));
    EXPECT_EQ(State()["home"], "http://127.0.0.1:18789");
    ASSERT_TRUE(WaitFor([&] { return GatewayLog().find("token") != std::string::npos; }));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(Page(), 2);
    EXPECT_EQ(Returns(), 0);
    Shot("parlette_gateway_down.png");
}

// The environment a process of this namespace runs with, one entry each.
std::vector<std::string> EnvironmentOf(pid_t pid) {
    const std::string raw = ReadFile("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> entries;
    for (std::size_t start = 0; start < raw.size();) {
        const std::size_t end = raw.find('\0', start);
        entries.push_back(raw.substr(start, end - start));
        start = end == std::string::npos ? raw.size() : end + 1;
    }
    return entries;
}

bool Holds(const std::vector<std::string>& entries, const std::string& entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

// The chat speaks the product's language: the program carries it in
// LANGUAGE (for GTK's own texts as well), its web view asks the gateway for
// it, and the page is written and laid out in it. A switch in Corvane
// relaunches a running Parlette, which comes back in the new language.
TEST_F(ParletteProcessTest, TheChatSpeaksTheProductsLanguageAndFollowsASwitch) {
    InstallGateway();
    StoreToken(kToken);
    struct Case {
        const char* language;
        int lcid;
        std::string gettext;  // LANGUAGE of the running program
        std::string page;     // the page's lang and dir
    };
    const Case cases[] = {
        {"English", 1033, "", "en ltr"},
        {"Arabic", 9217, "LANGUAGE=ar_EG:ar", "ar rtl"},
        {"Japanese", 1041, "LANGUAGE=ja_JP:ja", "ja ltr"},
    };
    const std::string page_language =
        "document.documentElement.lang + ' ' + document.documentElement.dir";
    const std::string placeholder = "document.getElementById('input').placeholder";
    std::string english_placeholder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        ASSERT_TRUE(platform::ini::WriteText(data + "/Config.ini", "Setting", "LCID",
                                             std::to_string(c.lcid)));
        const pid_t pid = Start();
        ASSERT_TRUE(WaitFor([&] { return Page() == 1; }));
        ASSERT_TRUE(WaitFor([&] { return Eval(page_language) == "\"" + c.page + "\""; }))
            << Eval(page_language);
        const std::string shown = Eval(placeholder);
        EXPECT_GT(shown.size(), 2u);
        // No English left: every text, title, placeholder and name the page
        // shows, against the chat's English texts (from the file it ships).
        const std::string english_left = Eval(
            "(() => { const x = new XMLHttpRequest(); x.open('GET', '/assets/texts.js', false);"
            " x.send(); const all = JSON.parse(x.responseText.slice(x.responseText.indexOf('{'))"
            ".replace(/;\\s*$/, ''));"
            " const english = new Set(Object.values(all.en.texts).filter((t) => "
            "/[a-z]{3}/i.test(t)));"
            " const seen = [];"
            " const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);"
            " for (let n = walker.nextNode(); n; n = walker.nextNode())"
            "   if (n.parentElement && n.parentElement.offsetParent !== null) "
            "seen.push(n.textContent.trim());"
            " for (const e of document.querySelectorAll('[title],[placeholder],[aria-label]'))"
            "   for (const a of ['title', 'placeholder', 'aria-label']) if (e.hasAttribute(a)) "
            "seen.push(e.getAttribute(a));"
            " seen.push(document.title);"
            " return seen.filter((t) => english.has(t)).join(' | '); })()");
        if (!c.gettext.empty()) {
            EXPECT_EQ(english_left, "\"\"") << "left in English";
        } else {
            EXPECT_NE(english_left, "\"\"") << "the English page shows none of its texts";
        }
        if (c.gettext.empty()) {
            english_placeholder = shown;
            EXPECT_FALSE(Holds(EnvironmentOf(pid), "LANGUAGE=ar_EG:ar"));
        } else {
            EXPECT_NE(shown, english_placeholder) << "left in English";
            const auto environment = EnvironmentOf(pid);
            EXPECT_TRUE(Holds(environment, c.gettext));
            // gettext ignores LANGUAGE under the plain C locale.
            EXPECT_TRUE(Holds(environment, "LC_MESSAGES=C.UTF-8"));
        }
        ui::SendToRunningInstance(kChatWindowClass, {ui::InstanceCommand::Close});
        ASSERT_EQ(Finish(pid, 15000), 0);
    }

    // Corvane stores a new language and relaunches Parlette through its
    // instance channel.
    ASSERT_TRUE(platform::ini::WriteText(data + "/Config.ini", "Setting", "LCID", "1033"));
    const pid_t first = Start();
    ASSERT_TRUE(WaitFor([&] { return Page() == 1 && Eval(page_language) == "\"en ltr\""; }));
    const std::string program_file = fs::canonical(program + "/Parlette").string();
    ASSERT_TRUE(platform::ini::WriteText(data + "/Config.ini", "Setting", "LCID", "9217"));
    ASSERT_TRUE(ui::SendToRunningInstance(kChatWindowClass, {ui::InstanceCommand::Relaunch}));
    EXPECT_EQ(Finish(first, 15000), 0);
    std::vector<pid_t> again;
    ASSERT_TRUE(WaitFor([&] {
        again = Processes([&](const std::string& exe) { return exe == program_file; });
        return again.size() == 1;
    }));
    EXPECT_TRUE(Holds(EnvironmentOf(again.front()), "LANGUAGE=ar_EG:ar"));
    ASSERT_TRUE(WaitFor([&] { return Eval(page_language) == "\"ar rtl\""; }, 60s))
        << Eval(page_language);
}

// Puts `text` into the page's text box `id` as typing does (its input
// event included).
std::string TypeScript(const std::string& id, const std::string& text) {
    return "(() => { const box = document.getElementById(" + JsonQuoted(id) +
           "); box.value = " + JsonQuoted(text) +
           "; box.dispatchEvent(new InputEvent('input', {bubbles: true})); return 1; })()";
}

// Types `text` into the chat's message box and sends it, as the page's own
// controls do.
std::string SendScript(const std::string& text) {
    return "(" + TypeScript("input", text) + ", document.getElementById('send').click(), 1)";
}

// A reply the gateway's death cuts off stays on the page, marked with why,
// and "Try again" asks the same question once the gateway is back.
TEST_F(ParletteProcessTest, AReplyCutByAKilledGatewayIsMarkedAndTryAgainAnswersIt) {
    InstallGateway({"--chunk-delay-ms", "400"});
    StoreToken(kToken);
    Start();
    ASSERT_TRUE(WaitFor([&] { return ChatShown(); }, 60s));
    const std::string question = "one two three four five six seven eight nine ten";
    ASSERT_EQ(Eval(SendScript(question)), "1");
    const std::string answer_text =
        "document.querySelector('.msg.assistant:last-of-type')?.innerText ?? ''";
    // Some words have arrived, not all.
    ASSERT_TRUE(WaitFor([&] { return Eval(answer_text).find("one") != std::string::npos; }, 30s))
        << Eval(answer_text);
    const auto gateways = Gateways();
    ASSERT_EQ(gateways.size(), 1u);
    ASSERT_EQ(::kill(gateways.front(), SIGKILL), 0);
    ASSERT_TRUE(WaitFor(
        [&] { return Eval("document.querySelector('.cut-note .why') !== null") == "true"; }, 30s))
        << Eval("document.getElementById('log').innerText");
    EXPECT_NE(Eval("document.querySelector('.cut-note .why').textContent").find("cut off"),
              std::string::npos);
    Shot("parlette_cut_answer.png");
    // Back without a reload, the same question answered in full. "Try
    // again" while the gateway is still on its way cuts once more, with the
    // button again, as a user would meet it.
    ASSERT_TRUE(WaitFor(
        [&] {
            Eval("document.querySelector('.cut-note .retry')?.click()");
            return Eval(answer_text).find("[gpt-test] " + question) != std::string::npos;
        },
        90s))
        << Eval("document.getElementById('log').innerText");
    EXPECT_EQ(Eval("document.querySelectorAll('.msg.user').length"), "1");
}

// What users of chat windows expect, in the real window with the bundle's
// gateway: the line under a reply names the model, Ctrl+F finds a word of
// the conversation, the list finds a conversation by a word of its text, a
// dropped text file reaches the provider, and an image for a model that
// takes none is refused with the reason before anything is sent.
TEST_F(ParletteProcessTest, FindSearchDroppedFilesAndTheLineUnderAReplyInTheChatWindow) {
    InstallGateway();
    StoreToken(kToken);
    Start();
    ASSERT_TRUE(WaitFor([&] { return ChatShown(); }, 60s));
    const std::string last_answer =
        "document.querySelector('.msg.assistant:last-of-type')?.innerText ?? ''";
    ASSERT_EQ(Eval(SendScript("the zebra crossing")), "1");
    ASSERT_TRUE(WaitFor([&] {
        return Eval(last_answer).find("[gpt-test] the zebra crossing") != std::string::npos;
    })) << Eval(last_answer);
    EXPECT_NE(Eval("document.querySelector('.reply-meta')?.textContent ?? ''").find("GPT Test"),
              std::string::npos);

    // Ctrl+F, as the keyboard sends it to the page.
    Eval(
        "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'f', ctrlKey: true, bubbles: "
        "true}))");
    ASSERT_TRUE(
        WaitFor([&] { return Eval("document.getElementById('find-bar').hidden") == "false"; }));
    Eval(TypeScript("find-input", "zebra"));
    ASSERT_TRUE(WaitFor([&] {
        return Eval("document.getElementById('find-count').textContent").find("2") !=
               std::string::npos;
    })) << Eval("document.getElementById('find-count').textContent");

    // The list's search.
    Eval("document.getElementById('history').click()");
    Eval(TypeScript("history-search", "zebra"));
    EXPECT_TRUE(WaitFor([&] {
        return Eval("document.getElementById('history-list').innerText").find("zebra") !=
               std::string::npos;
    })) << Eval("document.getElementById('history-list').innerText");
    Eval("document.getElementById('history').click()");

    // A file dropped on the window, as the file manager drops it.
    const std::string drop =
        "(() => { const data = new DataTransfer();"
        " data.items.add(new File([FILE_TEXT], FILE_NAME, {type: FILE_TYPE}));"
        " const at = document.getElementById('log');"
        " for (const kind of ['dragenter', 'dragover', 'drop'])"
        "   at.dispatchEvent(new DragEvent(kind, {bubbles: true, cancelable: true, dataTransfer: "
        "data}));"
        " return 1; })()";
    const auto dropped = [&](const std::string& text, const std::string& name,
                             const std::string& type) {
        std::string script = drop;
        for (const auto& [key, value] : {std::pair{"FILE_TEXT", text}, std::pair{"FILE_NAME", name},
                                         std::pair{"FILE_TYPE", type}}) {
            script.replace(script.find(key), std::string(key).size(), JsonQuoted(value));
        }
        return Eval(script);
    };
    ASSERT_EQ(dropped("alpha-omega notes", "notes.txt", "text/plain"), "1");
    ASSERT_TRUE(WaitFor([&] {
        return Eval("document.getElementById('attachments').innerText").find("notes.txt") !=
               std::string::npos;
    }));
    EXPECT_EQ(Eval("document.getElementById('input').value"), "\"\"") << "the path was typed in";
    ASSERT_EQ(Eval(SendScript("see the file")), "1");
    EXPECT_TRUE(WaitFor([&] {
        return Eval(last_answer).find("alpha-omega notes") != std::string::npos;
    })) << Eval(last_answer);

    const std::string answers = Eval("document.querySelectorAll('.msg.assistant').length");
    ASSERT_EQ(dropped("not really a picture", "photo.png", "image/png"), "1");
    EXPECT_TRUE(WaitFor([&] {
        return Eval("document.getElementById('attach-notice').innerText").find("photo.png") !=
               std::string::npos;
    })) << Eval("document.getElementById('attach-notice').innerText");
    EXPECT_EQ(Eval("document.getElementById('attachments').innerText").find("photo.png"),
              std::string::npos);
    EXPECT_EQ(Eval("document.querySelectorAll('.msg.assistant').length"), answers);
}

TEST_F(ParletteProcessTest, AKilledGatewayIsStartedAgainAndThePageLoadsOncePerReturn) {
    InstallGateway();
    StoreToken(kToken);
    Start();
    ASSERT_TRUE(WaitFor([&] { return Page() == 1 && PageLoads(GatewayLog()) == 1; }, 60s));
    const int returns_at_start = Returns();
    // Each round costs the watcher's grace of 10 seconds; five returns show
    // that the count of page loads does not drift from one return to the next.
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto gateways = Gateways();
        ASSERT_EQ(gateways.size(), 1u);
        ASSERT_EQ(::kill(gateways.front(), SIGKILL), 0);
        // Started again (after at most a check and a start), then left 10
        // seconds to come up before the page is loaded again.
        ASSERT_TRUE(WaitFor(
            [&] {
                const auto now = Gateways();
                return now.size() == 1 && now.front() != gateways.front();
            },
            20s));
        ASSERT_TRUE(WaitFor([&] { return Returns() == returns_at_start + round; }, 60s))
            << JsonText(State()) << "\n"
            << GatewayLog();
        ASSERT_TRUE(WaitFor([&] { return PageLoads(GatewayLog()) >= 1; }, 30s)) << GatewayLog();
        ASSERT_TRUE(WaitFor([&] { return Page() == 1; }, 30s)) << JsonText(State());
        // Once, not more: the new gateway's log names each page load.
        std::this_thread::sleep_for(1200ms);
        EXPECT_EQ(PageLoads(GatewayLog()), 1) << GatewayLog();
        EXPECT_EQ(Returns(), returns_at_start + round);
    }
}

// The reload after the gateway came back keeps what the user was typing.
TEST_F(ParletteProcessTest, ADraftSurvivesAGatewayKill) {
    InstallGateway();
    StoreToken(kToken);
    Start();
    // The window may load the page before the watcher has seen the gateway;
    // the return counted after the kill must be the one that follows it.
    ASSERT_TRUE(WaitFor(
        [&] { return Answers() >= 1 && Page() == 1 && PageLoads(GatewayLog()) >= 1; }, 60s));
    const std::string typed =
        "const box = document.getElementById('input'); box.value = 'Half a question ä'; "
        "box.dispatchEvent(new InputEvent('input', {bubbles: true})); box.value";
    ASSERT_TRUE(WaitFor([&] { return Eval(typed) == "\"Half a question ä\""; }));
    const int returns = Returns();
    const auto gateways = Gateways();
    ASSERT_EQ(gateways.size(), 1u);
    ASSERT_EQ(::kill(gateways.front(), SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] { return Returns() == returns + 1; }, 60s)) << JsonText(State());
    ASSERT_TRUE(WaitFor([&] { return PageLoads(GatewayLog()) >= 1 && Page() == 1; }, 30s));
    // The reloaded page's own script has run once its header names the model.
    ASSERT_TRUE(WaitFor([&] {
        return Eval("document.getElementById('model').textContent") == "\"GPT Test\"";
    })) << GatewayLog();
    EXPECT_EQ(Eval("document.getElementById('input').value"), "\"Half a question ä\"");
}

TEST_F(ParletteProcessTest, AHeadAnsweredWith401CountsAsDown) {
    InstallGateway();
    StoreToken(kToken);
    // Something else holds the gateway's address and refuses every request.
    httplib::Server refusing;
    std::atomic<int> heads{0};
    refusing.Get("/.*", [&heads](const httplib::Request& request, httplib::Response& response) {
        if (request.method == "HEAD") {
            ++heads;
        }
        response.status = 401;
    });
    ASSERT_TRUE(refusing.bind_to_port("127.0.0.1", kGatewayPort));
    std::thread serving([&] { refusing.listen_after_bind(); });
    Start();
    // Every check fails, so every check starts the gateway, which cannot
    // have the port and ends at once.
    ASSERT_TRUE(WaitFor([&] { return GatewayLog().find("already in use") != std::string::npos; }));
    fs::remove(data + "/plugin/kestrune.dat");
    ASSERT_TRUE(WaitFor([&] { return GatewayLog().find("already in use") != std::string::npos; }));
    EXPECT_GE(heads, 2);
    EXPECT_EQ(Returns(), 0);
    refusing.stop();
    serving.join();
}

TEST_F(ParletteProcessTest, AnotherUsersListenerOnTheGatewayPortNeverSeesTheToken) {
    if (!ForeignListener::Possible()) {
        GTEST_SKIP() << "only root may listen as another user";
    }
    InstallGateway();
    StoreToken(kToken);
    // Another user's program holds the gateway's port and answers every
    // request with 200.
    ForeignListener foreign("127.0.0.1", kGatewayPort);
    ASSERT_EQ(foreign.port(), kGatewayPort);
    const pid_t pid = Start();
    // The user is told which port is held, and by which program.
    ASSERT_TRUE(WaitFor([&] {
        return Dialogs().find("Port 18789") != std::string::npos &&
               Dialogs().find("PID " + std::to_string(foreign.pid())) != std::string::npos;
    })) << Dialogs();
    ASSERT_TRUE(WaitFor([&] { return Page() == 2; })) << JsonText(State());
    // Several rounds of the watcher later: no page, no gateway started where
    // it could not listen, and not one request to that program.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(Page(), 2);
    EXPECT_EQ(Returns(), 0);
    EXPECT_TRUE(Gateways().empty());
    EXPECT_EQ(foreign.Received(), "");
    EXPECT_EQ(State()["home"], "http://127.0.0.1:18789");
    for (const XWindowInfo& window : WindowsOf(pid)) {
        if (window.title != "Parlette") {
            RequestClose(window.id);
        }
    }
    // The runtime command would hand the chat to the browser through a page
    // that forwards with the token: it is not written, and the user is told
    // again who holds the port.
    fs::create_directories(data + "/Edge");
    fs::copy_file(ENGINE_LIBRARY, data + "/Edge/msedge.dll");
    const auto told = [&] {
        std::size_t count = 0;
        const std::string shown = Dialogs();
        for (auto at = shown.find("Port 18789"); at != std::string::npos;
             at = shown.find("Port 18789", at + 1)) {
            ++count;
        }
        return count;
    };
    const std::size_t told_before = told();
    ASSERT_EQ(Hook("answer\n7"), "ok\n");
    ASSERT_EQ(Hook("menu\nmenuDownloadEdge"), "ok\n");
    ASSERT_TRUE(WaitFor([&] { return told() > told_before; })) << Dialogs();
    EXPECT_FALSE(fs::exists(dir / "run/LumbraKestrune/chat.html"));
    EXPECT_EQ(::kill(pid, 0), 0) << "the window stays";

    // Once the port is free, the watcher starts our gateway and the chat
    // loads with the token.
    foreign.Stop();
    ASSERT_TRUE(WaitFor([&] { return Page() == 1; }, 60s)) << JsonText(State());
    EXPECT_TRUE(WaitFor([&] { return IsChatAddress(State()["url"].asString()); }, 30s))
        << JsonText(State());
    EXPECT_EQ(Returns(), 1);
}

TEST_F(ParletteProcessTest, WithoutAnyBrowserRuntimeTheProgramSaysSoAndOpensNoWindow) {
    InstallGateway();
    StoreToken(kToken);
    const pid_t pid = Start({"LUMBRA_TEST_NO_INSTALLED_WEBVIEW=1"});
    ASSERT_TRUE(
        WaitFor([&] { return Dialogs().find("|The runtime environment") != std::string::npos; }));
    std::optional<XWindowInfo> box;
    ASSERT_TRUE(WaitFor([&] {
        for (const XWindowInfo& window : WindowsOf(pid)) {
            if (window.viewable) {
                box = window;
            }
        }
        return box.has_value();
    }));
    EXPECT_FALSE(ChatWindowOf(pid).has_value());
    RequestClose(box->id);
    EXPECT_EQ(Finish(pid, 15000), 0);
    EXPECT_FALSE(fs::exists(HookPath())) << "a main window was made";
}

TEST_F(ParletteProcessTest, WithoutTheRuntimeBundleTheWatcherSaysSoAndTheWindowStillOpens) {
    StoreToken(kToken);
    const pid_t pid = Start();
    ASSERT_TRUE(
        WaitFor([&] { return Dialogs().find("|The runtime environment") != std::string::npos; }));
    ASSERT_TRUE(WaitFor([&] { return ChatWindowOf(pid) && ChatWindowOf(pid)->viewable; }));
    ASSERT_TRUE(WaitFor([&] { return Page() == 2; }));
    for (const XWindowInfo& window : WindowsOf(pid)) {
        if (window.title != "Parlette") {
            RequestClose(window.id);
        }
    }
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(Page(), 2);
    EXPECT_EQ(::kill(pid, 0), 0);
}

TEST_F(ParletteProcessTest, APrivateRuntimeServesWhenNoneIsInstalled) {
    InstallGateway();
    StoreToken(kToken);
    fs::create_directories(data + "/Edge");
    fs::copy_file(ENGINE_LIBRARY, data + "/Edge/msedge.dll");
    Start({"LUMBRA_TEST_NO_INSTALLED_WEBVIEW=1"});
    ASSERT_TRUE(WaitFor([&] { return Page() == 1; })) << Hook("state") << Dialogs();
    EXPECT_EQ(State()["runtime"], data + "/Edge/");
}

TEST_F(ParletteProcessTest, TheRuntimeCommandInstallsEdgeFromTheDownloadServerAndRestarts) {
    InstallGateway();
    StoreToken(kToken);
    Json::Value service;
    service["dataFolder"] = dir / "served";
    service["bundlesFolder"] = BUNDLES_DIR;
    service["downloadServer"]["port"] = 0;
    fs::create_directories(dir / "served");
    WriteFile(dir / "service.json", JsonText(service));
    LoopbackPeer download("server/main.js",
                          {"--config", dir / "service.json", "--role", "download", "--port", "0"});
    ASSERT_TRUE(platform::ini::WriteText(program + "/deployment.ini", "Servers", "DownloadServer",
                                         download.Url()));
    const auto update = StartUpdateServer();

    const pid_t first = Start();
    ASSERT_TRUE(WaitFor([&] { return Page() == 1; }));
    EXPECT_EQ(State()["runtime"], "");
    // No: nothing happens.
    ASSERT_EQ(Hook("answer\n7"), "ok\n");
    ASSERT_EQ(Hook("menu\nmenuDownloadEdge"), "ok\n");
    ASSERT_TRUE(WaitFor([&] { return Dialogs().find("browser runtime") != std::string::npos; }));
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(fs::exists(data + "/Edge"));
    EXPECT_FALSE(download.WaitForLine("/onlineinst/kr/Edge.7z", 100));
    EXPECT_EQ(::kill(first, 0), 0);
    // Yes: the installer.
    ASSERT_EQ(Hook("answer\n6"), "ok\n");
    ASSERT_EQ(Hook("menu\nmenuDownloadEdge"), "ok\n");
    EXPECT_EQ(Finish(first, 60000), 0) << Dialogs();
    EXPECT_NE(Dialogs().find("browser runtime"), std::string::npos) << Dialogs();
    EXPECT_TRUE(fs::exists(data + "/Edge/msedge.dll"));
    EXPECT_TRUE(download.WaitForLine("/onlineinst/kr/Edge.7z", 5000));

    // The new instance: started with "/Restart", it uses the private runtime.
    std::optional<pid_t> restarted;
    ASSERT_TRUE(WaitFor([&] {
        for (const pid_t pid : Processes([&](const std::string& exe) {
                 return exe == fs::canonical(program + "/Parlette").string();
             })) {
            if (pid != first) {
                restarted = pid;
            }
        }
        return restarted.has_value();
    }));
    const std::string command_line = ReadFile("/proc/" + std::to_string(*restarted) + "/cmdline");
    EXPECT_EQ(command_line, program + "/Parlette" + std::string("\0/Restart\0", 10));
    ASSERT_TRUE(WaitFor([&] { return Page() == 1; }));
    EXPECT_EQ(State()["runtime"], data + "/Edge/");
}

// The browser gets a page of the user's own that forwards to the chat, never
// the token on its command line, where every local user could read it.
TEST_F(ParletteProcessTest, WithThePrivateRuntimeTheRuntimeCommandOpensTheChatInTheBrowser) {
    InstallGateway();
    StoreToken(kToken);
    fs::create_directories(data + "/Edge");
    fs::copy_file(ENGINE_LIBRARY, data + "/Edge/msedge.dll");
    // A handler of our own for web addresses and web pages, registered in
    // the test's private XDG folders, that notes what it is given.
    const fs::path applications = dir / "home/.local/share/applications";
    fs::create_directories(applications);
    fs::create_directories(dir / "home/.config");
    const std::string opened = dir / "opened.txt";
    WriteFile(dir / "record.sh", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + opened + "'\n");
    ::chmod((dir / "record.sh").c_str(), 0755);
    WriteFile(applications / "lumbra-recorder.desktop",
              "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (dir / "record.sh") +
                  " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\n"
                  "NoDisplay=true\n");
    WriteFile(dir / "home/.config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=lumbra-recorder.desktop\n"
              "x-scheme-handler/https=lumbra-recorder.desktop\n"
              "text/html=lumbra-recorder.desktop\n");

    const pid_t pid = Start();
    ASSERT_TRUE(WaitFor([&] { return Page() == 1; }));
    ASSERT_EQ(Hook("menu\nmenuDownloadEdge"), "ok\n");
    EXPECT_EQ(Finish(pid, 15000), 0);
    ASSERT_TRUE(WaitFor([&] { return !ReadFile(opened).empty(); }));
    const std::string page = dir / "run/LumbraKestrune/chat.html";
    EXPECT_EQ(ReadFile(opened), page + "\n");
    EXPECT_EQ(ReadFile(opened).find(kToken), std::string::npos);
    EXPECT_EQ(Dialogs().find("browser runtime"), std::string::npos) << "asked nothing";

    struct stat info {};
    ASSERT_EQ(::lstat(page.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::lstat((dir / "run/LumbraKestrune").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // The page forwards with a one-time code, never the token.
    const std::string forward = ReadFile(page);
    EXPECT_EQ(forward.find(kToken), std::string::npos) << forward;
    std::smatch code;
    const std::regex forwarding(
        R"re(content="0;url=http://127\.0\.0\.1:18789/\?code=([A-Za-z0-9_-]{20,})")re");
    ASSERT_TRUE(std::regex_search(forward, code, forwarding)) << forward;
    EXPECT_NE(forward.find("window.location.replace(\"http://127.0.0.1:18789/?code=" +
                           code[1].str() + "\")"),
              std::string::npos)
        << forward;
}

// Pictures for people: a short conversation in the chat window, and the
// installer the runtime command opens (its download paced, so it shows).
// Under a window manager that keeps no picture of a window (openbox, no
// compositor), as a user meets a freshly opened chat: typed keys reach the
// message box without a click first, and what the main menu and a dialog
// covered is the chat again on the screen once they are gone, not an empty
// rectangle.
TEST_F(ParletteProcessTest, UnderAPlainWindowManagerTheChatTakesTheKeysAndIsPaintedAgain) {
    const PlainWindowManager manager;
    ASSERT_TRUE(manager.running());
    InstallGateway();
    StoreToken(kToken);
    const pid_t pid = Start();
    ASSERT_TRUE(WaitFor([&] { return Answers() >= 1 && Page() == 1; }, 60s));
    ASSERT_TRUE(
        WaitFor([&] { return Eval("document.getElementById('input') !== null") == "true"; }));
    const auto window = ChatWindowOf(pid);
    ASSERT_TRUE(window && window->viewable);

    // Typed once the window manager has made the window the active one, as a
    // user types into the window that came up; no click anywhere. On a busy
    // machine a health check may miss its time limit once; the page is then
    // loaded again when the gateway answers, and keys typed meanwhile go
    // into the reload, so typing is tried again after such a return.
    bool typed = false;
    for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
        const int returns = Returns();
        ASSERT_TRUE(WaitFor([&] { return Eval("document.hasFocus()") == "true"; }, 10s));
        Eval("document.getElementById('input').value = ''");
        TypeText("hello there");
        typed = WaitFor(
            [&] { return Eval("document.getElementById('input').value") == "\"hello there\""; },
            5s);
        if (!typed && Returns() == returns) {
            break;
        }
    }
    EXPECT_TRUE(typed) << Eval("document.getElementById('input').value");

    // The window's own pixels as they settle, then covered and uncovered.
    const ScreenArea area{window->x, window->y, window->width, window->height};
    std::vector<std::uint32_t> before;
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto now = ScreenPixels(area);
            const bool settled = !now.empty() && DifferentShare(now, before) < 0.002;
            before = now;
            return settled;
        },
        10s));
    struct Cover {
        const char* name;
        std::function<void()> open;
    };
    const Cover covers[] = {
        {"main menu", [&] { ASSERT_EQ(Hook("click\nbtnMenu"), "ok\n"); }},
        {"about dialog", [&] { ASSERT_EQ(Hook("menu\nmenuAbout"), "ok\n"); }},
    };
    for (const Cover& cover : covers) {
        SCOPED_TRACE(cover.name);
        const std::size_t windows = WindowsOf(pid).size();
        cover.open();
        // A menu is a window of its own on the screen, a dialog as well.
        ASSERT_TRUE(
            WaitFor([&] { return DifferentShare(ScreenPixels(area), before) > 0.01; }, 10s));
        Shot(std::string("parlette_") + (cover.name[0] == 'm' ? "menu" : "dialog") + "_open.png");
        PressKey("Escape");
        const double different = WaitUntilScreenShows(area, before, 5000);
        EXPECT_LT(different, 0.01) << "share of the window not painted again";
        Shot(std::string("parlette_") + (cover.name[0] == 'm' ? "menu" : "dialog") + "_closed.png");
        ASSERT_TRUE(WaitFor([&] { return WindowsOf(pid).size() <= windows; }, 5s));
    }
}

// A program's standard output and error (dunstctl, the bundle's node).
std::string CommandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, got);
        }
        ::pclose(pipe);
    }
    return out;
}

// How often `summary` is among the notifications dunst was given: those
// still shown are closed first, which puts them into its history.
int Notified(const std::string& summary) {
    CommandOutput("dunstctl close-all");
    const std::string history = CommandOutput("dunstctl history");
    const std::string quoted = JsonQuoted(summary);
    int count = 0;
    for (std::size_t at = history.find(quoted); at != std::string::npos;
         at = history.find(quoted, at + 1)) {
        ++count;
    }
    return count;
}

// The model of InstallGateway priced (10 and 50 per million tokens of the
// question and the answer), the provider reporting 1000 and 100 tokens a
// call, so that each turn costs 0.015 USD, and a monthly cap of 0.05 USD.
void PriceAndCap(const std::string& data) {
    const std::string file = data + "/.kestrune/kestrune.json";
    Json::Value config = ParseJson(ReadFile(file));
    config["models"]["currency"] = "USD";
    config["models"]["providers"]["openai"]["models"][0]["cost"] =
        JsonObject({{"input", 10}, {"output", 50}});
    config["usage"]["monthlyCap"] = 0.05;
    WriteFile(file, JsonText(config));
}

// The spending cap with the real gateway, the real window and the desktop's
// notification service (dunst on a bus of the test's own), the window in
// the background as its close leaves it: three turns of 0.015 USD pass 80 %
// of a 0.05 USD cap and the notification says so once; the fourth reaches
// the cap; the fifth is paused in the chat with "Continue this once",
// "Raise the cap" and "Stop"; "Continue this once" lets that one turn
// through and the next is paused again. The menu's Usage item then opens
// the usage page in the window, which shows what the turns cost.
TEST_F(ParletteProcessTest, TheSpendingCapWarnsOncePausesAndLetsOneTurnThrough) {
    const char* outer_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const ScopedEnv restore_bus(
        "DBUS_SESSION_BUS_ADDRESS",
        outer_bus != nullptr ? std::optional<std::string>(outer_bus) : std::nullopt);
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.ready()) << "no session bus of our own";
    ASSERT_TRUE(bus.Start("/usr/bin/dunst"));
    ASSERT_TRUE(WaitFor([] { return CommandOutput("dunstctl count displayed") == "0\n"; }, 15s))
        << "dunst did not start";
    InstallGateway({"--usage", "1000,100"});
    PriceAndCap(data);
    StoreToken(kToken);
    // Closing the window keeps the assistant in the background.
    ASSERT_TRUE(platform::ini::WriteText(data + "/Config.ini", "Setting", "KeepRunning", "1"));
    const pid_t pid = Start();
    ASSERT_TRUE(WaitFor([&] { return ChatShown(); }, 60s));
    ASSERT_EQ(Hook("click\nbtnClose"), "ok\n");
    ASSERT_TRUE(WaitFor([&] { return !ChatWindowOf(pid) || !ChatWindowOf(pid)->viewable; }));

    const std::string answers = "document.querySelectorAll('.msg.assistant:not(.pending)').length";
    const std::string notice = "document.querySelector('.cap-notice')";
    int answered = 0;
    const auto turn = [&](const std::string& question) {
        EXPECT_EQ(Eval(SendScript(question)), "1");
        return WaitFor([&] {
            return Eval(answers) == std::to_string(answered + 1) ||
                   Eval(notice + " !== null") == "true";
        });
    };
    for (const char* question : {"first", "second", "third"}) {
        ASSERT_TRUE(turn(question)) << Eval("document.getElementById('log').innerText");
        ASSERT_EQ(Eval(answers), std::to_string(++answered)) << question;
    }
    const std::string near = "80% of the spending cap is used";
    EXPECT_TRUE(WaitFor([&] { return Notified(near) == 1; }, 20s))
        << CommandOutput("dunstctl history");
    ASSERT_TRUE(turn("fourth"));
    ASSERT_EQ(Eval(answers), std::to_string(++answered));
    EXPECT_TRUE(WaitFor([&] { return Notified("Spending cap reached") == 1; }, 20s))
        << CommandOutput("dunstctl history");

    // Paused, with the three choices.
    ASSERT_TRUE(turn("fifth"));
    ASSERT_EQ(Eval(notice + " !== null"), "true");
    EXPECT_EQ(Eval(notice + ".querySelector('.cap-notice-text').textContent"),
              "\"Paused: this month's spending cap of $0.05 is reached.\"");
    EXPECT_EQ(Eval("[...document.querySelectorAll('.cap-notice button')].map((b) => "
                   "b.textContent).join('|')"),
              "\"Continue this once|Raise the cap|Stop\"");
    EXPECT_EQ(Eval(answers), std::to_string(answered));

    // Once: the fifth is answered, the sixth paused again.
    ASSERT_EQ(Eval(notice + ".querySelector('.cap-notice-once').click(), 1"), "1");
    ASSERT_TRUE(WaitFor([&] { return Eval(answers) == std::to_string(answered + 1); }))
        << Eval("document.getElementById('log').innerText");
    ++answered;
    EXPECT_NE(Eval("document.querySelector('.msg.assistant:last-of-type').innerText").find("fifth"),
              std::string::npos);
    EXPECT_EQ(Eval(notice + " === null"), "true");
    ASSERT_TRUE(turn("sixth"));
    EXPECT_EQ(Eval(notice + " !== null"), "true");
    EXPECT_EQ(Eval(answers), std::to_string(answered));
    EXPECT_EQ(Notified(near), 1) << CommandOutput("dunstctl history");
    EXPECT_EQ(Notified("Spending cap reached"), 1);

    // The window shown again (as the program's second start shows it), then
    // the usage page from the menu.
    const pid_t second = Start();
    EXPECT_EQ(Finish(second, 15000), 0);
    ASSERT_TRUE(WaitFor([&] { return ChatWindowOf(pid) && ChatWindowOf(pid)->viewable; }));
    ASSERT_EQ(Hook("menu\nmenuUsage"), "ok\n");
    ASSERT_TRUE(WaitFor([&] { return State()["url"] == "http://127.0.0.1:18789/usage"; }))
        << JsonText(State());
    // Five turns of 0.015 USD.
    EXPECT_TRUE(WaitFor([&] {
        return Eval("document.getElementById('month-spent').textContent") == "\"$0.075\"";
    })) << Eval("document.getElementById('month-spent').textContent");
    EXPECT_EQ(GatewayLog().find(kToken), std::string::npos);
}

// Pictures of the usage page as the window opens it from its menu, in
// English and Arabic, light and dark, over a month of calls written into
// the gateway's record (a priced model and an unpriced one), with caps.
TEST_F(ParletteProcessTest, PicturesOfTheUsagePage) {
    if (ShotsFolder().empty()) {
        GTEST_SKIP() << "LUMBRA_SHOTS names no folder for the pictures";
    }
    InstallGateway({"--usage", "1000,100"});
    PriceAndCap(data);
    Json::Value config = ParseJson(ReadFile(data + "/.kestrune/kestrune.json"));
    config["usage"] = JsonObject({{"dailyCap", 1}, {"monthlyCap", 12}});
    WriteFile(data + "/.kestrune/kestrune.json", JsonText(config));
    StoreToken(kToken);
    struct Case {
        const char* name;
        int lcid;
        bool dark;
    };
    bool seeded = false;
    for (const Case& c : {Case{"en-light", 1033, false}, Case{"en-dark", 1033, true},
                          Case{"ar-light", 9217, false}, Case{"ar-dark", 9217, true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(platform::ini::WriteText(data + "/Config.ini", "Setting", "LCID",
                                             std::to_string(c.lcid)));
        const pid_t pid = Start(c.dark ? std::vector<std::string>{"GTK_THEME=Adwaita:dark"}
                                       : std::vector<std::string>{});
        ASSERT_TRUE(WaitFor([&] { return ChatShown(); }, 60s));
        if (!seeded) {
            // The watcher's first report may load the chat once more.
            std::this_thread::sleep_for(2s);
            ASSERT_TRUE(WaitFor([&] { return ChatShown(); }, 60s));
            // The record exists once the gateway runs; the calls of days gone
            // by go in beside today's.
            ASSERT_EQ(Eval(SendScript("Plan a day by the sea")), "1");
            ASSERT_TRUE(WaitFor(
                [&] { return Eval("document.querySelector('.reply-meta') !== null") == "true"; }));
            const std::string seed =
                "import { daysAgo, seedCalls } from '" SOURCE_ROOT
                "/gateway/test/usage_seed.mjs';"
                "const calls = [];"
                "for (let d = 1; d < 30; d += 1) {"
                "  if (d % 3 === 2) continue;"
                "  calls.push({ day: daysAgo(d), provider: 'openai', model: 'gpt-test',"
                "    input: 9000 + d * 700, output: 1500 + d * 90, cost: 0.09 + (d % 5) * 0.035 });"
                "  if (d % 4 === 0) calls.push({ day: daysAgo(d), provider: 'local',"
                "    model: 'llama3.1:8b', input: 4000, output: 900, cost: null });"
                "}"
                "seedCalls(process.env.SEED_FOLDER, calls);";
            const std::string output =
                CommandOutput("SEED_FOLDER='" + data + "' '" + data +
                              "/plugin/node' --input-type=module -e \"" + seed + "\"");
            ASSERT_EQ(output, "") << output;
            seeded = true;
        }
        ASSERT_EQ(Hook("menu\nmenuUsage"), "ok\n");
        ASSERT_TRUE(WaitFor([&] { return State()["url"] == "http://127.0.0.1:18789/usage"; }))
            << JsonText(State());
        ASSERT_TRUE(WaitFor([&] {
            return Eval("document.getElementById('models-body').children.length > 0") == "true";
        }));
        std::this_thread::sleep_for(2s);
        // The chart spans its box in either direction.
        EXPECT_EQ(Eval("(() => { const c = Chart.getChart('chart'); return Math.abs(c.width - "
                       "c.canvas.parentNode.clientWidth) <= 1; })()"),
                  "true");
        Shot(std::string("usage-page-") + c.name + ".png");
        ui::SendToRunningInstance(kChatWindowClass, {ui::InstanceCommand::Close});
        ASSERT_EQ(Finish(pid, 15000), 0);
    }

    // The chat paused by a daily cap today's turn has passed.
    ASSERT_TRUE(platform::ini::WriteText(data + "/Config.ini", "Setting", "LCID", "1033"));
    config["usage"] = JsonObject({{"dailyCap", 0.01}, {"monthlyCap", 12}});
    WriteFile(data + "/.kestrune/kestrune.json", JsonText(config));
    const pid_t pid = Start();
    ASSERT_TRUE(WaitFor([&] { return ChatShown(); }, 60s));
    ASSERT_EQ(Eval(SendScript("One more plan, please")), "1");
    ASSERT_TRUE(WaitFor([&] {
        return Eval("document.querySelector('.cap-notice') !== null") == "true";
    })) << Eval("document.getElementById('log').innerText");
    Eval("document.querySelector('.cap-notice').scrollIntoView({block: 'end'})");
    std::this_thread::sleep_for(2s);
    Shot("usage-paused-chat.png");
    ui::SendToRunningInstance(kChatWindowClass, {ui::InstanceCommand::Close});
    ASSERT_EQ(Finish(pid, 15000), 0);
}

// Pictures of the chat in English, Arabic and Japanese, light and dark (the
// page follows the desktop's dark theme), with a reply's line, the find bar
// and a file ready to send.
TEST_F(ParletteProcessTest, PicturesOfTheChatInItsLanguagesAndThemes) {
    if (ShotsFolder().empty()) {
        GTEST_SKIP() << "LUMBRA_SHOTS names no folder for the pictures";
    }
    InstallGateway();
    StoreToken(kToken);
    struct Case {
        const char* name;
        int lcid;
        bool dark;
    };
    for (const Case& c :
         {Case{"en_light", 1033, false}, Case{"en_dark", 1033, true}, Case{"ar_light", 9217, false},
          Case{"ar_dark", 9217, true}, Case{"ja_light", 1041, false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(platform::ini::WriteText(data + "/Config.ini", "Setting", "LCID",
                                             std::to_string(c.lcid)));
        const pid_t pid = Start(c.dark ? std::vector<std::string>{"GTK_THEME=Adwaita:dark"}
                                       : std::vector<std::string>{});
        ASSERT_TRUE(WaitFor([&] { return ChatShown(); }, 60s));
        Eval("sessionStorage.clear()");
        ASSERT_EQ(Eval(SendScript("Plan a day by the sea")), "1");
        ASSERT_TRUE(WaitFor(
            [&] { return Eval("document.querySelector('.reply-meta') !== null") == "true"; }));
        Eval(
            "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'f', ctrlKey: true, "
            "bubbles: true}))");
        Eval(TypeScript("find-input", "sea"));
        Eval(
            "(() => { const data = new DataTransfer();"
            " data.items.add(new File(['notes'], 'notes.txt', {type: 'text/plain'}));"
            " document.getElementById('log').dispatchEvent(new DragEvent('drop', {bubbles: true,"
            " cancelable: true, dataTransfer: data})); })()");
        std::this_thread::sleep_for(2s);
        Shot(std::string("parlette_chat_") + c.name + ".png");
        ui::SendToRunningInstance(kChatWindowClass, {ui::InstanceCommand::Close});
        ASSERT_EQ(Finish(pid, 15000), 0);
    }
}

TEST_F(ParletteProcessTest, Pictures) {
    if (ShotsFolder().empty()) {
        GTEST_SKIP() << "LUMBRA_SHOTS names no folder for the pictures";
    }
    InstallGateway();
    StoreToken(kToken);
    httplib::Server paced;
    paced.Get("/onlineinst/kr/Edge.7z", [](const httplib::Request&, httplib::Response& response) {
        const auto bytes = std::make_shared<std::string>(ReadFile(BUNDLES_DIR "/Edge.7z"));
        response.set_content_provider(
            bytes->size(), "application/octet-stream",
            [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                std::this_thread::sleep_for(100ms);
                sink.write(bytes->data() + offset, std::min<std::size_t>(length, 16384));
                return true;
            });
    });
    const int port = paced.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { paced.listen_after_bind(); });
    // Stopped and joined on every way out of the test.
    const std::unique_ptr<httplib::Server, std::function<void(httplib::Server*)>> stop(
        &paced, [&serving](httplib::Server* server) {
            server->stop();
            serving.join();
        });
    ASSERT_TRUE(platform::ini::WriteText(program + "/deployment.ini", "Servers", "DownloadServer",
                                         "http://127.0.0.1:" + std::to_string(port)));
    const auto update = StartUpdateServer();

    const pid_t pid = Start();
    // After the watcher's first report the page is loaded again; the
    // conversation starts after that.
    ASSERT_TRUE(WaitFor([&] { return Returns() == 1 && Page() == 1; }));
    std::this_thread::sleep_for(1s);
    int sent = 0;
    for (const char* message : {"Hello! What can you do?", "Write a haiku about the sea."}) {
        Eval(
            std::string("(() => { const input = document.getElementById('input'); input.value = ") +
            JsonQuoted(message) +
            "; input.dispatchEvent(new Event('input')); "
            "document.getElementById('form').requestSubmit(); return 1; })()");
        ++sent;
        ASSERT_TRUE(WaitFor([&] {
            return Eval("document.querySelectorAll('.msg.assistant:not(.pending)').length") ==
                   std::to_string(sent);
        })) << Eval("document.getElementById('log').innerText");
    }
    // Painting under the virtual display lags behind the page on a busy
    // machine.
    std::this_thread::sleep_for(3s);
    Shot("parlette_chat.png");

    ASSERT_EQ(Hook("answer\n6"), "ok\n");
    ASSERT_EQ(Hook("menu\nmenuDownloadEdge"), "ok\n");
    // The installer: a second window of the program, over the chat window.
    ASSERT_TRUE(WaitFor([&] {
        for (const XWindowInfo& window : WindowsOf(pid)) {
            if (window.viewable && window.title != "Parlette") {
                return true;
            }
        }
        return false;
    }));
    std::this_thread::sleep_for(1500ms);
    Shot("parlette_installer.png");
}

}  // namespace
}  // namespace lumbra::test
