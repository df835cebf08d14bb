// A newcomer's first session with the whole product: deploy the Demo, chat,
// switch to Japanese and reset, clicking and typing in the pages.

#include "whole_product_fixture.h"

namespace lumbra::test {
namespace {

TEST_P(WholeProductTest, ANewcomerDeploysTheDemoChatsSwitchesToJapaneseAndResets) {
    const auto en = PageTexts("en");
    const auto jp = PageTexts("jp");

    Step("Corvane starts");
    const auto corvane = platform::StartProcess(
        program + "/Corvane", {},
        platform::ProcessOptions{.working_folder = {}, .environment = Environment()});
    ASSERT_TRUE(corvane.has_value());
    ASSERT_TRUE(PageShows(
        "the provider step with the catalog fetched after the configuration",
        [](const nlohmann::json& look) { return IsStep(look, "provider"); }, 60s));
    ASSERT_TRUE(servers_["config"]->WaitForLine("/api/config 200 signature-ok", 1000))
        << "the configuration server saw no signed request";
    ASSERT_FALSE(fs::exists(data + "/plugin")) << "a runtime bundle is already there";

    Step("choose the Demo provider");
    ASSERT_EQ(ClickChoice("Demo"), "checked") << PageLook();
    Shot("01_provider.png", CorvaneWindow(), View::kPage);
    ASSERT_EQ(ClickPrimary(), en.at("Next")) << PageLook();
    ASSERT_TRUE(
        PageShows("the model step", [](const auto& look) { return IsStep(look, "model"); }));

    Step("choose a model");
    ASSERT_EQ(ClickChoice("Demo Echo"), "checked") << PageLook();
    Shot("02_model.png", CorvaneWindow(), View::kPage);
    ASSERT_EQ(ClickPrimary(), en.at("Next")) << PageLook();
    ASSERT_TRUE(PageShows("the key step", [](const auto& look) { return IsStep(look, "key"); }));

    Step("type a key");
    ASSERT_EQ(Type(kApiKey), "api-key") << PageLook();
    Shot("03_key.png", CorvaneWindow(), View::kPage);
    ASSERT_EQ(ClickPrimary(), en.at("Next")) << PageLook();
    ASSERT_TRUE(
        PageShows("the agent step", [](const auto& look) { return IsStep(look, "agent"); }));

    Step("choose an agent");
    ASSERT_EQ(ClickChoice(kAgentChoice), "checked") << PageLook();
    Shot("04_agent.png", CorvaneWindow(), View::kPage);
    ASSERT_EQ(ClickPrimary(), en.at("Next")) << PageLook();
    ASSERT_TRUE(PageShows("the review of the choices",
                          [&](const nlohmann::json& look) { return IsStep(look, "review"); }));
    const std::string review = Page("return document.querySelector('#main .summary').innerText");
    for (const std::string& shown : {std::string("Demo"), std::string("Demo Echo"),
                                     std::string(kAgentChoice), std::string("••••")}) {
        ASSERT_NE(review.find(shown), std::string::npos)
            << "the review lacks " << shown << "; saw: " << review;
    }
    ASSERT_EQ(review.find(kApiKey), std::string::npos) << "the review shows the whole key";
    Shot("05_review.png", CorvaneWindow(), View::kPage);

    Step("deploy");
    // Every outcome the program hands the page is noted on its way in.
    ASSERT_EQ(Page(R"(
        const original = window.JS_DeployEnvState;
        window.deployStates = [];
        window.JS_DeployEnvState = (state) => { window.deployStates.push(state); return original(state); };
        return 'watching';)"),
              "watching");
    ASSERT_EQ(ClickPrimary(), en.at("Deploy")) << PageLook();
    ASSERT_TRUE(PageShows("the deployment under way", [](const nlohmann::json& look) {
        return look.value("phase", "") == "deploying" || look.value("phase", "") == "success";
    }));

    Step("installer fetches plugin.7z");
    std::optional<XWindowInfo> installer;
    ASSERT_TRUE(Expect(
        "the installer dialog over Corvane",
        [&] { return (installer = InstallerWindow()).has_value(); },
        [&] { return PageLook() + " " + ReadFile(dir / "dialogs.txt"); }, 60s));
    Shot("06_installer.png", Union(CorvaneWindow(), installer), View::kPage);
    ASSERT_TRUE(Expect(
        "the update server to hand out the signed release manifest",
        [&] { return servers_["update"]->WaitForLine("/kr/update/release.json 200 signed", 100); },
        [&] { return PageLook() + " " + ReadFile(dir / "dialogs.txt"); }, 60s));
    ASSERT_TRUE(Expect(
        "the object store to hand out plugin.7z",
        [&] { return servers_["store"]->WaitForLine(std::string(kBucket) + "/plugin.7z 20", 100); },
        [&] { return PageLook() + " " + ReadFile(dir / "dialogs.txt"); }, 60s));
    ASSERT_TRUE(Expect(
        "the bundle unpacked into the data folder and the installer closed",
        [&] {
            return fs::exists(data + "/plugin/node") &&
                   fs::exists(data + "/plugin/node_modules/kestrune/kestrune.mjs") &&
                   !InstallerWindow();
        },
        [&] {
            return PageLook() + " " + ReadFile(dir / "dialogs.txt") +
                   (InstallerWindow() ? " the installer is still open" : "");
        },
        90s));

    Step("JS_DeployEnvState(1)");
    ASSERT_TRUE(Expect(
        "the program to call JS_DeployEnvState(1) and the page to show success",
        [&] {
            return Page("return JSON.stringify(window.deployStates)") == "[1]" &&
                   Phase() == "success";
        },
        [&] {
            return Page("return JSON.stringify(window.deployStates)") + " " + PageLook() + " " +
                   ReadFile(dir / "dialogs.txt");
        },
        150s));
    ASSERT_EQ(Gateways().size(), 1u) << "gateways running";
    const std::string token = StoredSecret("KrToken");
    ASSERT_EQ(token.size(), 64u) << "the stored token";
    ASSERT_EQ(StoredSecret("DEMO_API_KEY"), kApiKey);
    if (WithKeyring()) {
        for (const std::string& secret : {token, std::string(kApiKey)}) {
            EXPECT_EQ(DataFilesHolding(secret), std::vector<std::string>())
                << "files of the data folder hold a secret the keyring keeps";
        }
    }
    ASSERT_NE(ReadFile(data + "/.kestrune/workspace/AGENTS.md").find(kAgentName), std::string::npos)
        << "the agent's instructions are not in the workspace";
    ASSERT_TRUE(Expect(
        "the day's update check to store the catalog the release names",
        [&] { return ReadFile(data + "/cd.dat") == ReadFile(dir / "served/cd.dat"); },
        [&] { return "cd.dat: " + ReadFile(data + "/cd.dat"); }, 30s));
    Shot("07_deployed.png", CorvaneWindow(), View::kPage);

    Step("open chat");
    ASSERT_EQ(ClickPrimary(), en.at("OpenChat")) << PageLook();
    ASSERT_TRUE(Expect(
        "Parlette to show the gateway's chat, let in by the token",
        [&] {
            // The chat drops the token from its address once read; its
            // title names the agent once the gateway has let it in.
            const auto state = ChatState();
            return Parlettes().size() == 1 && state.value("page", 0) == 1 &&
                   state.value("home", "") == "http://127.0.0.1:18789?token=" + token &&
                   state.value("url", "").starts_with("http://127.0.0.1:18789/") &&
                   Chat("document.title") ==
                       nlohmann::json(std::string(kAgentName) + " · Demo Echo").dump();
        },
        [&] { return ChatLook() + " parlettes=" + std::to_string(Parlettes().size()); }, 60s));
    const std::optional<XWindowInfo> chat_window = MainWindowOf(Parlettes().front());
    ASSERT_TRUE(Expect(
        "a launcher of Parlette on the desktop",
        [&] {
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
            return names.empty() ? std::string("an empty desktop") : names;
        },
        5s));

    Step("send a message");
    const std::string message = "Hello from the walkthrough";
    ASSERT_EQ(Chat("(() => { const input = document.getElementById('input'); input.focus(); "
                   "input.value = " +
                   nlohmann::json(message).dump() +
                   "; "
                   "input.dispatchEvent(new Event('input', { bubbles: true })); "
                   "document.getElementById('send').click(); return 'sent'; })()"),
              "\"sent\"");
    std::string answer;
    ASSERT_TRUE(Expect(
        "the Demo answer with the message and the agent's name",
        [&] {
            answer = Chat(
                "(() => { const all = document.querySelectorAll('.msg.assistant:not(.pending)'); "
                "return all.length ? all[all.length - 1].innerText : ''; })()");
            return answer.find("heard you say: " + message) != std::string::npos &&
                   answer.find(std::string("Agent: ") + kAgentName) != std::string::npos &&
                   Chat("document.getElementById('stop').hidden") == "true";
        },
        [&] { return ChatLook(); }, 30s));
    Shot("08_chat.png", chat_window, View::kChat);

    Step("gateway killed and back");
    const auto before = Gateways();
    ASSERT_EQ(before.size(), 1u);
    const int returns = ChatState().value("returns", -1);
    ASSERT_EQ(::kill(before.front(), SIGKILL), 0);
    ASSERT_TRUE(Expect(
        "Parlette to start a new gateway",
        [&] {
            const auto now = Gateways();
            return now.size() == 1 && now.front() != before.front();
        },
        [&] { return ChatLook() + " gateways=" + std::to_string(Gateways().size()); }, 30s));
    ASSERT_TRUE(Expect(
        "the chat to load again once the gateway answers",
        [&] {
            const auto state = ChatState();
            return state.value("returns", -1) == returns + 1 && state.value("page", 0) == 1 &&
                   PageLoads(GatewayLog()) >= 1;
        },
        [&] { return ChatLook() + " log: " + GatewayLog(); }, 40s));
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(PageLoads(GatewayLog()), 1) << "reloaded more than once: " << GatewayLog();
    ASSERT_EQ(ChatState().value("returns", -1), returns + 1);

    Step("switch to Japanese");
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
    ASSERT_NE(restart_line.find(std::string("\0/Restart", 9)), std::string::npos)
        << "the new Corvane's command line: " << restart_line;
    ASSERT_TRUE(PageShows(
        "the page in Japanese, the deployment kept",
        [&](const nlohmann::json& look) {
            return look.value("lang", "").starts_with("ja") &&
                   look.value("phase", "") == "welcome" &&
                   look.value("heading", "") == jp.at("WelcomeTitle");
        },
        60s));
    ASSERT_EQ(Page("return document.title"), jp.at("DocumentTitle")) << PageLook();
    ASSERT_EQ(Page("return new URLSearchParams(location.search).get('lc')"), "ja_JP");
    ASSERT_EQ(Parlettes().size(), 1u) << "the chat window stays open across the switch";
    Shot("09_japanese.png", CorvaneWindow(), View::kPage);

    Step("reset the environment");
    const pid_t japanese = Corvanes().front();
    ASSERT_EQ(Page("#answer 6"), "");
    ASSERT_EQ(Page("#menu menuResetEnv"), "");
    ASSERT_TRUE(Expect(
        "Parlette and the gateway to end and Corvane to start again",
        [&] {
            const auto now = Corvanes();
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
        [&](const nlohmann::json& look) {
            return IsStep(look, "provider") && look["badges"].empty() &&
                   look.value("heading", "") == jp.at("ProviderTitle");
        },
        60s));
    // What was downloaded and made for the gateway stays for the next deployment.
    EXPECT_TRUE(fs::exists(data + "/plugin/node"));
    EXPECT_TRUE(fs::exists(data + "/.kestrune/kestrune.json"));
    EXPECT_EQ(platform::ini::ReadText(data + "/Config.ini", "Setting", "KrToken", "", 4096), "");
    EXPECT_EQ(platform::ini::ReadText(data + "/Config.ini", "Setting", "DEMO_API_KEY", "", 4096),
              "");
    if (keyring_) {
        EXPECT_EQ(keyring_->Search("product LumbraKestrune"), "") << "items left in the keyring";
    }
    Shot("10_reset.png", CorvaneWindow(), View::kPage);
    Step("");
    std::printf("[e2e] whole flow                   %6.1f s\n",
                std::chrono::duration<double>(Clock::now() - started_at_).count());
}

INSTANTIATE_TEST_SUITE_P(Desktops, WholeProductTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithKeyring" : "WithoutKeyring";
                         });

}  // namespace
}  // namespace lumbra::test
