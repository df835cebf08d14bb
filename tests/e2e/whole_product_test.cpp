// A newcomer's first session with the whole product: deploy the Demo, chat,
// switch to Japanese and reset, clicking and typing in the pages; and the
// Demo deployed from a release folder with every server gone.

#include <netinet/in.h>

#include "loopback_watch.h"
#include "whole_product_fixture.h"

namespace lumbra::test {
namespace {

// One GET to a loopback port with the token as a bearer: the whole answer
// (status line, headers, body), or "" when nothing answers within 10 s.
std::string LoopbackGet(int port, const std::string& path, const std::string& token) {
    // SOCK_CLOEXEC closes this descriptor on exec, so the programs the tests launch never inherit
    // the probe's socket.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A socket that cannot be made yields the same empty answer as a silent port, so a caller's
    // starts_with("HTTP/1.1 200") check simply fails.
    if (fd < 0) {
        return {};
    }
    // SO_RCVTIMEO bounds each recv, not the whole exchange: every read gives up with -1 after 10 s
    // without data, which ends the read loop below.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is narrowed to 16 bits before byte-swapping; the gateway port 18789 fits, while
    // anything above 65535 would wrap to another port.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    // Connection: close asks the server to hang up after its answer, so the loop can read until
    // end of stream instead of parsing Content-Length or chunked framing.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                                "\r\nAuthorization: Bearer " + token +
                                "\r\nConnection: close\r\n\r\n";
    std::string answer;
    // Reading happens only when connect succeeds and one send delivers the whole request; a
    // refused port or a short send leaves the answer empty.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        // The loop stops when recv returns 0 (peer closed) or -1 (timeout or error); bytes that
        // arrived before a timeout are kept, so a truncated answer can still be returned.
        for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            answer.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return answer;
}

// The steps build on one another, so each ASSERT ends the walk at the first broken stage; the run
// repeats once for each desktop parameter.
TEST_P(WholeProductTest, ANewcomerDeploysTheDemoChatsSwitchesToJapaneseAndResets) {
    // The page texts are keyed by name; at() throws on a missing key, which fails the test instead
    // of comparing against an empty text.
    const auto en = PageTexts("en");
    const auto jp = PageTexts("jp");

    Step("Corvane starts");
    const auto corvane = platform::StartProcess(
        program + "/Corvane", {},
        platform::ProcessOptions{.working_folder = {}, .environment = Environment()});
    // An empty result means the program could not be launched at all.
    ASSERT_TRUE(corvane.has_value());
    ASSERT_TRUE(PageShows(
        "the provider step with the catalog fetched after the configuration",
        [](const Json::Value& look) { return IsStep(look, "provider"); }, 60s));
    // The page reaching the provider step is not enough: the configuration server's log must
    // already record a signed request answered with 200.
    ASSERT_TRUE(servers_["config"]->WaitForLine("/api/config 200 signature-ok", 1000))
        << "the configuration server saw no signed request";
    // The plugin folder must be absent before deploying, so its later presence proves this run
    // installed it.
    ASSERT_FALSE(fs::exists(data + "/plugin")) << "a runtime bundle is already there";

    ASSERT_NO_FATAL_FAILURE(ChooseTheDemoUpToTheReview());

    ASSERT_NO_FATAL_FAILURE(DeployAndSeeTheInstaller());
    Step("installer fetches plugin.7z");
    // The second lambda gathers the page look and the dialog log, for the report if the manifest
    // line never appears within 60 s.
    ASSERT_TRUE(Expect(
        "the update server to hand out the signed release manifest",
        [&] { return servers_["update"]->WaitForLine("/kr/update/release.json 200 signed", 100); },
        [&] { return PageLook() + " " + ReadFile(dir / "dialogs.txt"); }, 60s));
    ASSERT_TRUE(Expect(
        "the object store to hand out plugin.7z",
        [&] { return servers_["store"]->WaitForLine(std::string(kBucket) + "/plugin.7z 20", 100); },
        [&] { return PageLook() + " " + ReadFile(dir / "dialogs.txt"); }, 60s));
    ASSERT_NO_FATAL_FAILURE(WaitForTheBundleAndTheGateway());
    // The stored token must be exactly 64 characters; a missing or truncated secret stops the test
    // here.
    const std::string token = StoredSecret("KrToken");
    ASSERT_EQ(token.size(), 64u) << "the stored token";
    ASSERT_EQ(StoredSecret("DEMO_API_KEY"), kApiKey);
    // In keyring runs the secrets must live only in the keyring, so no file of the data folder may
    // contain the token or the API key; the expected result is an empty list of holders.
    if (WithKeyring()) {
        for (const std::string& secret : {token, std::string(kApiKey)}) {
            EXPECT_EQ(DataFilesHolding(secret), std::vector<std::string>())
                << "files of the data folder hold a secret the keyring keeps";
        }
    }
    ASSERT_NE(ReadFile(data + "/.kestrune/workspace/AGENTS.md").find(kAgentName), std::string::npos)
        << "the agent's instructions are not in the workspace";
    // The catalog written by the update check must equal the served one byte for byte.
    ASSERT_TRUE(Expect(
        "the day's update check to store the catalog the release names",
        [&] { return ReadFile(data + "/cd.dat") == ReadFile(dir / "served/cd.dat"); },
        [&] { return "cd.dat: " + ReadFile(data + "/cd.dat"); }, 30s));
    Shot("07_deployed.png", CorvaneWindow(), View::kPage);

    Step("open chat");
    // The primary button's returned label must be the English OpenChat text, which also proves the
    // page is still in English.
    ASSERT_EQ(ClickPrimary(), en.at("OpenChat")) << PageLook();
    ASSERT_TRUE(Expect(
        "Parlette to show the gateway's chat, let in by a code the token bought",
        [&] {
            // The token is in no address: the chat opens at the gateway's
            // page once its one-time code was spent; its title names the
            // agent once the gateway has let it in.
            const auto state = ChatState();
            // Exactly one chat window, a page counter of 1, and both home and current address at
            // the bare gateway root; the title check waits until the agent's name appears with the
            // Demo provider.
            return Parlettes().size() == 1 && IntMember(state, "page", 0) == 1 &&
                   TextMember(state, "home") == "http://127.0.0.1:18789" &&
                   TextMember(state, "url") == "http://127.0.0.1:18789/" &&
                   Chat("document.title") == JsonQuoted(std::string(kAgentName) + " · Demo Echo");
        },
        [&] { return ChatLook() + " parlettes=" + std::to_string(Parlettes().size()); }, 60s));
    // Neither program's log nor the gateway's names the token.
    for (const std::string& log : {data + "/plugin/kestrune.dat", data + "/run.dat"}) {
        // Each log is read whole and searched for the 64-character token; any hit is reported with
        // the log's path.
        EXPECT_EQ(ReadFile(log).find(token), std::string::npos) << log << " holds the token";
    }
    // The window is looked up while exactly one Parlette runs, and is kept for the chat screenshot
    // later.
    const std::optional<XWindowInfo> chat_window = MainWindowOf(Parlettes().front());
    ASSERT_TRUE(Expect(
        "a launcher of Parlette on the desktop",
        [&] {
            // A launcher counts only if its Exec line quotes the full Parlette path from the
            // program folder.
            for (const auto& entry : fs::directory_iterator(dir / "home/Desktop")) {
                if (ReadFile(entry.path()).find("Exec=\"" + program + "/Parlette\"") !=
                    std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        [&] {
            std::string names;
            for (const auto& entry : fs::directory_iterator(dir / "home/Desktop")) {
                names += entry.path().filename().string() + " ";
            }
            // On failure the diagnostic lists the desktop's file names, or says the desktop is
            // empty.
            return names.empty() ? std::string("an empty desktop") : names;
        },
        5s));

    Step("send a message");
    const std::string message = "Hello from the walkthrough";
    // The script fills the input, dispatches a bubbling input event so the page's listeners see
    // the new text, then clicks send; Chat hands back the JSON-encoded result, hence the quoted
    // "sent".
    ASSERT_EQ(Chat("(() => { const input = document.getElementById('input'); input.focus(); "
                   "input.value = " +
                   JsonQuoted(message) +
                   "; "
                   "input.dispatchEvent(new Event('input', { bubbles: true })); "
                   "document.getElementById('send').click(); return 'sent'; })()"),
              "\"sent\"");
    std::string answer;
    ASSERT_TRUE(Expect(
        "the Demo answer with the message and the agent's name",
        [&] {
            // Only finished assistant messages are read, the last one; before any reply the script
            // returns an empty string.
            answer = Chat(
                "(() => { const all = document.querySelectorAll('.msg.assistant:not(.pending)'); "
                "return all.length ? all[all.length - 1].innerText : ''; })()");
            // The reply must echo the message and name the agent, and the stop button must be
            // hidden again, showing the answer is complete.
            return answer.find("heard you say: " + message) != std::string::npos &&
                   answer.find(std::string("Agent: ") + kAgentName) != std::string::npos &&
                   Chat("document.getElementById('stop').hidden") == "true";
        },
        [&] { return ChatLook(); }, 30s));
    Shot("08_chat.png", chat_window, View::kChat);

    Step("gateway killed and back");
    // The one gateway's pid and the chat's return counter are recorded before the kill, to tell a
    // restart apart from the old process.
    const auto before = Gateways();
    ASSERT_EQ(before.size(), 1u);
    const int returns = IntMember(ChatState(), "returns", -1);
    // SIGKILL gives the gateway no chance to clean up, so Parlette has to notice the loss by
    // itself.
    ASSERT_EQ(::kill(before.front(), SIGKILL), 0);
    ASSERT_TRUE(Expect(
        "Parlette to start a new gateway",
        [&] {
            const auto now = Gateways();
            // A single gateway with a different pid shows it was replaced, not merely still
            // running.
            return now.size() == 1 && now.front() != before.front();
        },
        [&] { return ChatLook() + " gateways=" + std::to_string(Gateways().size()); }, 30s));
    ASSERT_TRUE(Expect(
        "the chat to load again once the gateway answers",
        [&] {
            const auto state = ChatState();
            // The return counter must rise by exactly one, with the page counter still at 1 and
            // the gateway log showing a page load.
            return IntMember(state, "returns", -1) == returns + 1 &&
                   IntMember(state, "page", 0) == 1 && PageLoads(GatewayLog()) >= 1;
        },
        [&] { return ChatLook() + " log: " + GatewayLog(); }, 40s));
    // After a pause the load count must still be exactly 1 and the counter unchanged, ruling out a
    // second reload that the ">= 1" check above would have accepted.
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(PageLoads(GatewayLog()), 1) << "reloaded more than once: " << GatewayLog();
    ASSERT_EQ(IntMember(ChatState(), "returns", -1), returns + 1);

    Step("switch to Japanese");
    // The English Corvane's pid lets the wait below recognise its replacement.
    const pid_t english = Corvanes().front();
    ASSERT_EQ(Page("#answer 6"), "");
    ASSERT_EQ(Page("#menu menuJP"), "");
    ASSERT_TRUE(Expect(
        "the English Corvane to end and a new one to start",
        [&] {
            const auto now = Corvanes();
            return now.size() == 1 && now.front() != english;
        },
        [&] {
            return "corvanes=" + std::to_string(Corvanes().size()) + " " +
                   ReadFile(dir / "dialogs.txt");
        },
        30s));
    const std::string restart_line =
        ReadFile("/proc/" + std::to_string(Corvanes().front()) + "/cmdline");
    // /proc cmdline separates arguments with NUL bytes, so searching for a NUL followed by
    // "/Restart" (9 bytes) matches /Restart as the start of its own argument, not text inside the
    // program path.
    ASSERT_NE(restart_line.find(std::string("\0/Restart", 9)), std::string::npos)
        << "the new Corvane's command line: " << restart_line;
    ASSERT_TRUE(PageShows(
        "the page in Japanese, the deployment kept",
        [&](const Json::Value& look) {
            // Phase "welcome" rather than the provider step shows the deployment survived the
            // restart.
            return TextMember(look, "lang").starts_with("ja") &&
                   TextMember(look, "phase") == "welcome" &&
                   TextMember(look, "heading") == jp.at("WelcomeTitle");
        },
        60s));
    ASSERT_EQ(Page("return document.title"), jp.at("DocumentTitle")) << PageLook();
    // The restarted page carries the locale as its lc query parameter, here ja_JP.
    ASSERT_EQ(Page("return new URLSearchParams(location.search).get('lc')"), "ja_JP");
    ASSERT_EQ(Parlettes().size(), 1u) << "the chat window stays open across the switch";
    Shot("09_japanese.png", CorvaneWindow(), View::kPage);

    Step("reset the environment");
    // The Japanese Corvane's pid is kept so the reset's restart can be told apart from it.
    const pid_t japanese = Corvanes().front();
    ASSERT_EQ(Page("#answer 6"), "");
    ASSERT_EQ(Page("#menu menuResetEnv"), "");
    ASSERT_TRUE(Expect(
        "Parlette and the gateway to end and Corvane to start again",
        [&] {
            const auto now = Corvanes();
            // The reset must end both the chat window and the gateway, and leave exactly one new
            // Corvane.
            return Parlettes().empty() && Gateways().empty() && now.size() == 1 &&
                   now.front() != japanese;
        },
        [&] {
            return "corvanes=" + std::to_string(Corvanes().size()) +
                   " parlettes=" + std::to_string(Parlettes().size()) +
                   " gateways=" + std::to_string(Gateways().size());
        },
        30s));
    ASSERT_TRUE(PageShows(
        "the first step with nothing selected or saved",
        [&](const Json::Value& look) {
            // No badges and the Japanese provider heading: the choices are gone, but the language
            // survives the reset.
            return IsStep(look, "provider") && look["badges"].empty() &&
                   TextMember(look, "heading") == jp.at("ProviderTitle");
        },
        60s));
    // What was downloaded and made for the gateway stays for the next deployment.
    EXPECT_TRUE(fs::exists(data + "/plugin/node"));
    EXPECT_TRUE(fs::exists(data + "/.kestrune/kestrune.json"));
    // A missing key also reads as the empty default, so these checks pass whether the entries were
    // blanked or removed.
    EXPECT_EQ(platform::ini::ReadText(data + "/Config.ini", "Setting", "KrToken", "", 4096), "");
    EXPECT_EQ(platform::ini::ReadText(data + "/Config.ini", "Setting", "DEMO_API_KEY", "", 4096),
              "");
    // keyring_ is set only in keyring runs; searching for the product's items must find nothing.
    if (keyring_) {
        EXPECT_EQ(keyring_->Search("product LumbraKestrune"), "") << "items left in the keyring";
    }
    Shot("10_reset.png", CorvaneWindow(), View::kPage);
    Step("");
    // Elapsed time is measured from the fixture's start, so it includes setup.
    std::printf("[e2e] whole flow                   %6.1f s\n",
                std::chrono::duration<double>(Clock::now() - started_at_).count());
}

// The Bool parameter gives two runs, named WithKeyring for true and WithoutKeyring for false.
INSTANTIATE_TEST_SUITE_P(Desktops, WholeProductTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithKeyring" : "WithoutKeyring";
                         });

// The same desktop cut off from every server: the servers the program
// folder's settings name are gone before Corvane starts (their ports refuse,
// as on a machine without a route), and the runtime bundle comes from a
// release folder beside the program, prepared from the release as a maker
// prepares one (README). Every connection over loopback is watched from
// outside the programs.
class OfflineDemoTest : public WholeProductTest {
  protected:
    // The same port the chat's address used, probed directly once the deployment finishes.
    static constexpr int kGatewayPort = 18789;

    // The release folder is filled and the server roles noted before servers_ is emptied; a
    // skipped or failed base setup returns before touching anything.
    void SetUp() override {
        WholeProductTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        pictures_ = false;
        const std::string offline = program + "/offline";
        fs::create_directories(offline);
        const fs::path served = dir / ("served/release/" + std::string(kServedManifestFolder));
        for (const char* name : {"release.json", "release.json.sig"}) {
            // std::filesystem::copy_file without overwrite options throws if the target exists, so
            // the offline folder must start without these files.
            fs::copy_file(served / name, offline + "/" + name);
        }
        for (const char* bundle : {"plugin.7z", "plugin2.7z", "Edge.7z"}) {
            fs::copy_file(std::string(BUNDLES_DIR "/") + bundle, offline + "/" + bundle);
        }
        // Roles are indexed by port while the servers are still known, since only port numbers
        // come back from the watch.
        for (const auto& [role, server] : servers_) {
            server_roles_[server->port()] = role;
        }
        servers_.clear();
    }

    // The roles of the servers among the ports asked for a connection.
    std::string TriedServers(const std::set<int>& asked) const {
        std::string roles;
        for (const int port : asked) {
            if (const auto found = server_roles_.find(port); found != server_roles_.end()) {
                roles += (roles.empty() ? "" : ", ") + found->second;
            }
        }
        return roles.empty() ? "none" : roles;
    }

    // Maps each former server's port to its role name, filled in SetUp.
    std::map<int, std::string> server_roles_;
};

TEST_P(OfflineDemoTest, TheDemoDeploysFromAReleaseFolderWithEveryServerGone) {
    // The watch is created before Corvane starts, so every loopback connection of the run is seen.
    const LoopbackWatch watch;
    ASSERT_TRUE(watch.watching()) << "no packet socket on the loopback interface";

    Step("Corvane starts offline");
    const auto corvane = platform::StartProcess(
        program + "/Corvane", {},
        platform::ProcessOptions{.working_folder = {}, .environment = Environment()});
    ASSERT_TRUE(corvane.has_value());
    ASSERT_TRUE(PageShows(
        "the provider step from the program folder's catalog",
        [](const Json::Value& look) { return IsStep(look, "provider"); }, 60s));

    ASSERT_NO_FATAL_FAILURE(ChooseTheDemoUpToTheReview());
    ASSERT_NO_FATAL_FAILURE(DeployAndSeeTheInstaller());
    ASSERT_NO_FATAL_FAILURE(WaitForTheBundleAndTheGateway());

    Step("the bundle is the release's");
    // The record of the installed files is written only once the archive
    // matched the signed manifest, whose serial is then the accepted one.
    EXPECT_TRUE(fs::exists(data + "/.installed/plugin.7z.json"));
    // Only the presence of ReleaseSerial in the registry is checked, not its value.
    EXPECT_NE(ReadFile(dir / "home/.config/LumbraKestrune/registry.ini").find("ReleaseSerial"),
              std::string::npos);
    // The installed gateway script must be identical to the one in the source tree.
    EXPECT_EQ(ReadFile(data + "/plugin/node_modules/kestrune/kestrune.mjs"),
              ReadFile(SOURCE_ROOT "/gateway/kestrune.mjs"));

    Step("the gateway answers");
    const std::string token = StoredSecret("KrToken");
    ASSERT_EQ(token.size(), 64u) << "the stored token";
    // The gateway must answer an authorised request for its info with 200 and name the Demo
    // provider.
    const std::string info = LoopbackGet(kGatewayPort, "/api/info", token);
    EXPECT_TRUE(info.starts_with("HTTP/1.1 200")) << info;
    EXPECT_NE(info.find("Demo Echo"), std::string::npos) << info;

    Step("no server was reached");
    // Nothing but the gateway accepted a connection, no datagram went out (a
    // name lookup, say), and the bundle was never asked of a server.
    EXPECT_EQ(watch.Accepted(), std::set<int>{kGatewayPort})
        << "accepted: " << PortList(watch.Accepted());
    EXPECT_EQ(watch.Datagrams(), std::set<int>{}) << PortList(watch.Datagrams());
    const std::set<int> asked = watch.Asked();
    // Config and update servers may have been tried and refused, but the servers that could hand
    // out the bundle must never have been asked at all.
    for (const auto& [port, role] : server_roles_) {
        if (role == "store" || role == "download") {
            EXPECT_EQ(asked.count(port), 0u) << "the " << role << " server was asked";
        }
    }
    std::printf("[e2e] servers tried, all refused: %s\n", TriedServers(asked).c_str());
    Step("");
    std::printf("[e2e] offline flow                 %6.1f s\n",
                std::chrono::duration<double>(Clock::now() - started_at_).count());
}

// A single false value runs the offline test only without a keyring, under a fixed name.
INSTANTIATE_TEST_SUITE_P(NoNetwork, OfflineDemoTest, ::testing::Values(false),
                         [](const ::testing::TestParamInfo<bool>&) { return "WithoutKeyring"; });

}  // namespace
}  // namespace lumbra::test
