// Selections from the page's point of view, end to end: the worker slot, the
// runtime check with the installer dialog, the configuration, the gateway
// processes and the outcome that reaches the main window.

#include <unistd.h>

#include <algorithm>
#include <map>
#include <thread>

#include "app/log_file.h"
#include "app/startup.h"
#include "app/web_page.h"
#include "gateway/gateway_port.h"
#include "gateway/gateway_record.h"
#include "gateway/repair_installation.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/process_list.h"
#include "select_model_test_fixture.h"
#include "support/foreign_listener.h"

namespace lumbra::config::test {
namespace {

bool IsLowerHex(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Hints of the installer in the order shown, each with its bar values.
std::vector<std::pair<std::string, std::vector<int>>> Phases(
    const std::vector<provision::InstallerView>& views) {
    std::vector<std::pair<std::string, std::vector<int>>> phases;
    for (const auto& view : views) {
        if (phases.empty() || phases.back().first != view.hint) {
            phases.push_back({view.hint, {}});
        }
        phases.back().second.push_back(view.bar);
    }
    return phases;
}

// A program of our own that sleeps, under the given path, ended when the
// object goes.
class Sleeper {
  public:
    explicit Sleeper(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
        pid_ = platform::StartProcess(path, {"300"}).value_or(0);
    }
    ~Sleeper() {
        if (pid_ > 0) {
            platform::TerminateProcess(pid_);
            platform::WaitProcess(pid_, 5000);
        }
    }
    pid_t pid() const { return pid_; }
    bool Runs() const { return platform::ProcessRuns(pid_); }

  private:
    pid_t pid_ = 0;
};

TEST_F(SelectModelTest, FirstSelectionInstallsTheBundleWritesTheConfigurationAndStartsTheGateway) {
    // A Node.js that is not the bundle's: it must outlive every restart.
    const auto outsider = platform::StartProcess("/usr/bin/node", {"-e", "setTimeout(()=>{},3e5)"});
    ASSERT_TRUE(outsider);

    ASSERT_EQ(Select(Request(0, 0)), 1);

    const auto phases = Phases(views);
    ASSERT_EQ(phases.size(), 2u);
    EXPECT_EQ(phases[0].first, "Downloading, please wait...");
    EXPECT_EQ(phases[1].first, app::GetText("Installing", "UI"));
    for (const auto& [hint, bars] : phases) {
        EXPECT_GE(bars.size(), 3u) << hint;
        EXPECT_EQ(bars.front(), 0) << hint;
        EXPECT_EQ(bars.back(), 100) << hint;
    }
    EXPECT_TRUE(messages.empty());

    const std::string gateway_file = ReadFile(root + "/data/.kestrune/kestrune.json");
    EXPECT_NE(gateway_file.find("gpt-5"), std::string::npos);
    const std::string token = StoredSetting("KrToken");
    EXPECT_EQ(token.size(), 64u);
    EXPECT_TRUE(IsLowerHex(token));
    EXPECT_EQ(StoredSetting("OPENAI_API_KEY"), "sk-test-key");

    const pid_t gateway = Gateway();
    ASSERT_NE(gateway, 0);
    EXPECT_TRUE(IsGatewayUp());
    EXPECT_TRUE(fs::exists(Plugin() + "/kestrune.dat"));
    const auto environment = EnvironmentOf(gateway);
    for (const std::string& expected :
         {"KESTRUNE_WEBUI_TOKEN=" + token, "KESTRUNE_HOME=" + root + "/data",
          "KESTRUNE_WORKSPACE=" + root + "/data/.kestrune/workspace",
          "KESTRUNE_CONFIG_PATH=" + root + "/data/.kestrune/kestrune.json",
          std::string("OPENAI_API_KEY=sk-test-key")}) {
        EXPECT_EQ(std::count(environment.begin(), environment.end(), expected), 1) << expected;
    }
    EXPECT_TRUE(platform::ProcessRuns(*outsider));
    platform::TerminateProcess(*outsider);
    platform::WaitProcess(*outsider, 5000);
}

TEST_F(SelectModelTest, RepeatedSelectionsRestartTheGatewayOnlyWhenNeeded) {
    ASSERT_EQ(Select(Request(0, 0)), 1);
    const std::string token = StoredSetting("KrToken");
    const pid_t first = Gateway();
    ASSERT_NE(first, 0);

    // The same selection while it answers: the same gateway goes on.
    EXPECT_EQ(Select(Request(0, 0)), 1);
    EXPECT_EQ(Gateway(), first);
    EXPECT_TRUE(platform::ProcessRuns(first));

    // Down: it is started again.
    ASSERT_TRUE(platform::TerminateProcess(first));
    PumpUntil([&] { return !platform::ProcessRuns(first); }, 5000);
    EXPECT_EQ(Select(Request(0, 0)), 1);
    const pid_t second = Gateway();
    EXPECT_NE(second, 0);
    EXPECT_NE(second, first);

    // A new agent template restarts it although it answers.
    SelectState().set_requested_agent("writer.7z");
    EXPECT_EQ(Select(Request(0, 0)), 1);
    const pid_t third = Gateway();
    EXPECT_NE(third, second);
    EXPECT_FALSE(platform::ProcessRuns(second));
    EXPECT_EQ(StoredSetting("Agent"), "writer.7z");
    EXPECT_FALSE(fs::is_empty(root + "/data/.kestrune/workspace"));

    // A new key, even one that differs only in letter case, is saved and
    // reaches the gateway, which reads its keys when it starts.
    EXPECT_EQ(Select(Request(0, 0, "sk-TEST-key")), 1);
    const pid_t fourth = Gateway();
    EXPECT_NE(fourth, third);
    EXPECT_EQ(StoredSetting("OPENAI_API_KEY"), "sk-TEST-key");
    const auto environment = EnvironmentOf(fourth);
    EXPECT_EQ(std::count(environment.begin(), environment.end(), "OPENAI_API_KEY=sk-TEST-key"), 1);

    // The token was made once; a fresh start of Corvane reads it back and
    // the next selection keeps it.
    LoadStore();
    EXPECT_EQ(Token(), token);
    EXPECT_EQ(Select(Request(0, 1)), 1);
    EXPECT_EQ(StoredSetting("KrToken"), token);

    // The gateway's search path has the bundle's folders in front, once,
    // however many starts came before.
    std::string path;
    for (const std::string& entry : EnvironmentOf(Gateway())) {
        if (entry.starts_with("PATH=")) {
            path = entry.substr(5);
        }
    }
    EXPECT_TRUE(path.starts_with(Plugin() + ":" + Plugin() + "/node_modules/git:")) << path;
    std::size_t entries = 0;
    for (std::size_t begin = 0; begin <= path.size();) {
        const std::size_t end = std::min(path.find(':', begin), path.size());
        entries += path.substr(begin, end - begin) == Plugin() ? 1 : 0;
        begin = end + 1;
    }
    EXPECT_EQ(entries, 1u) << path;
    EXPECT_TRUE(messages.empty());
}

// Every step of a deployment leaves a line with its outcome and duration,
// in the order the steps ran, and neither the key nor the token is among
// them.
TEST_F(SelectModelTest, EachDeploymentStepIsLoggedWithItsOutcomeAndNeverASecret) {
    const std::string log = root + "/steps.log";
    app::SetLogPath(log);
    ASSERT_EQ(Select(Request(0, 0, "sk-logged-never-4711")), 1);
    EXPECT_EQ(Select(Request(0, 0, "")), -1);
    const std::string text = ReadFile(log);
    std::size_t from = 0;
    for (const char* line : {
             "Deployment: the selection: accepted (",
             "Deployment: the runtime bundle: ready (",
             "Deployment: the token and the API key: stored, the key changed (",
             "Deployment: the agent template: unchanged (",
             "Deployment: the gateway configuration: written, ",
             "Deployment: the gateway's port: free or ours (",
             "Deployment: ending the chat window and the old gateway: done (",
             "Deployment: the gateway start: started, listening (",
             "Deployment: the gateway's first answer: answered (",
             "Deployment: the whole deployment: succeeded (",
             "Deployment: the selection: refused: no API key (",
             "Deployment: the whole deployment: failed (",
         }) {
        // In this order, each after the one before.
        const std::size_t at = text.find(line, from);
        EXPECT_NE(at, std::string::npos) << line << "\n" << text;
        from = at == std::string::npos ? from : at;
    }
    EXPECT_NE(text.find(" ms)"), std::string::npos);
    EXPECT_EQ(text.find("sk-logged-never-4711"), std::string::npos);
    EXPECT_EQ(text.find(StoredSetting("KrToken")), std::string::npos);
}

// The token and the keys go to the gateway and nowhere else: Corvane's own
// environment stays as it was, so the programs it opens afterwards (the
// desktop's handler for an address, Parlette) neither inherit them nor find
// the bundle's folders first on their search path; and no command line of
// any process holds them.
TEST_F(SelectModelTest, TheTokenAndTheKeysReachOnlyTheGateway) {
    const std::vector<std::string> before = platform::CurrentEnvironment();
    ASSERT_EQ(Select(Request(0, 0, "sk-secret-key-0123")), 1);
    const std::string token = StoredSetting("KrToken");
    ASSERT_EQ(token.size(), 64u);
    const pid_t gateway = Gateway();
    ASSERT_NE(gateway, 0);
    const auto gateway_environment = EnvironmentOf(gateway);
    ASSERT_EQ(std::count(gateway_environment.begin(), gateway_environment.end(),
                         "KESTRUNE_WEBUI_TOKEN=" + token),
              1);

    // What of the deployment an environment or a command line shows.
    const auto leaks = [&](const std::vector<std::string>& entries) {
        std::vector<std::string> found;
        for (const std::string& entry : entries) {
            const bool secret = entry.find(token) != std::string::npos ||
                                entry.find("sk-secret-key-0123") != std::string::npos;
            const bool bundle_path =
                entry.starts_with("PATH=") && entry.find(Plugin()) != std::string::npos;
            if (secret || bundle_path) {
                found.push_back(entry);
            }
        }
        return found;
    };

    EXPECT_EQ(platform::CurrentEnvironment(), before);
    EXPECT_EQ(leaks(platform::CurrentEnvironment()), std::vector<std::string>{});

    // Parlette, started the way Corvane starts it, and the desktop's handler
    // of an address (OpenedByTheDesktop), each noting its environment.
    const std::string chat_environment = root + "/chat.environ";
    WriteFile(root + "/program/Parlette", "#!/bin/sh\ncat /proc/$$/environ > '" + chat_environment +
                                              ".part'\nmv '" + chat_environment + ".part' '" +
                                              chat_environment + "'\n");
    fs::permissions(root + "/program/Parlette", fs::perms::owner_all);
    ASSERT_TRUE(platform::StartDetached(root + "/program/Parlette", {}));
    fs::remove(HandlerEnvironmentFile());
    ASSERT_TRUE(app::OpenWebPage(0, "http://127.0.0.1:18789/"));
    for (const std::string& file : {chat_environment, HandlerEnvironmentFile()}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(PumpUntil([&] { return fs::exists(file); }, 10000));
        const auto environment = EnvironmentFromFile(file);
        EXPECT_FALSE(environment.empty());
        EXPECT_EQ(leaks(environment), std::vector<std::string>{});
    }

    // Every process of this private namespace, the gateway's own included.
    std::size_t seen = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string command_line = ReadFile(entry.path().string() + "/cmdline");
        ++seen;
        EXPECT_EQ(command_line.find(token), std::string::npos) << name << ": " << command_line;
        EXPECT_EQ(command_line.find("sk-secret-key-0123"), std::string::npos)
            << name << ": " << command_line;
    }
    EXPECT_GE(seen, 2u);
}

TEST_F(SelectModelTest, OnlyTheSecondOfTwoSelectionsIsReported) {
    // The first gateway listens where the health check does not look, so the
    // first worker keeps waiting while its gateway runs (the start itself
    // returns as soon as the gateway listens).
    WriteFile(root + "/data/.kestrune/kestrune.json",
              R"({"gateway":{"port":18790,"mode":"local","bind":"loopback",)"
              R"("auth":{"mode":"token","token":"${KESTRUNE_WEBUI_TOKEN}"}}})");
    LoadStore();
    SetGatewayUrlForTesting("http://127.0.0.1:18791");
    Start(Request(0, 0));
    ASSERT_TRUE(PumpUntil([&] { return Gateway() != 0; }, 90000));
    Pump(1000);
    ASSERT_TRUE(Outcomes().empty());

    SetGatewayUrlForTesting("");
    ModelConfig().Locked(
        [](ModelStore& store) { store.gateway_document["gateway"]["port"] = 18789; });
    EXPECT_EQ(Select(Request(0, 1)), 1);
    Pump(500);
    EXPECT_EQ(Outcomes(), std::vector<int>{1});
}

TEST_F(SelectModelTest, GatewayThatEndsAtOnceWithCodeZeroFailsOnceTheLimitHasPassed) {
    Unpack();
    WriteFile(Plugin() + "/kestrune", "#!/bin/sh\nexit 0\n");
    fs::permissions(Plugin() + "/kestrune", fs::perms::owner_all);
    SetGatewayStartLimitForTesting(std::chrono::milliseconds(1500));

    const auto start = Clock::now();
    EXPECT_EQ(Select(Request(0, 0)), -1);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_TRUE(messages.empty());
}

TEST_F(SelectModelTest, ShellThatFailsWithinItsWaitFailsTheSelection) {
    Unpack();
    struct Case {
        const char* label;
        const char* launcher;  // empty: no launcher at all
    };
    const Case cases[] = {{"gateway ends with an error", "#!/bin/sh\necho broken >&2\nexit 3\n"},
                          {"command not found", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(Plugin() + "/kestrune");
        if (*c.launcher != '\0') {
            WriteFile(Plugin() + "/kestrune", c.launcher);
            fs::permissions(Plugin() + "/kestrune", fs::perms::owner_all);
        }
        // A new model each time, so the gateway is started again.
        const auto start = Clock::now();
        EXPECT_EQ(Select(Request(0, c.launcher[0] == '\0' ? 1 : 2)), -1);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
        // The page learns what the gateway's start printed last.
        ASSERT_FALSE(Reasons().empty());
        EXPECT_NE(Reasons().back().find(c.launcher[0] == '\0' ? "not found" : "broken"),
                  std::string::npos)
            << Reasons().back();
    }
    EXPECT_NE(ReadFile(Plugin() + "/kestrune.dat").find("not found"), std::string::npos);
}

TEST_F(SelectModelTest, StoppedInstallationFailsTheSelectionAndLeavesNoBundle) {
    bool asked = false;
    on_view = [&](const provision::InstallerView& view) {
        if (!asked && view.hint == app::GetText("Installing", "UI") && view.bar >= 1) {
            asked = true;
            ui::Dispatch([] {
                if (ui::Window* dialog =
                        ui::WindowFromHandle(ui::FindWindow(provision::kInstallerWindowClass))) {
                    dialog->FindControlAs<ui::Button>("btnStop")->Click();
                }
            });
        }
    };
    EXPECT_EQ(Select(Request(0, 0)), -1);
    EXPECT_TRUE(asked);
    EXPECT_EQ(messages, (std::vector<std::string>{app::GetText("InstallSDKFail", "Message"),
                                                  app::GetText("VXEnvFailed", "Message")}));
    EXPECT_FALSE(fs::exists(Plugin()));
    EXPECT_EQ(Gateway(), 0);
}

TEST_F(SelectModelTest, InvalidSelectionsFailWithoutTouchingAnything) {
    const SelectModelRequest cases[] = {
        Request(0, 0, ""),          // no key
        {"0", "-1", "", "", "sk"},  // custom model without id
        Request(99, 0),             // no such provider
        {"-1", "0", "", "", "sk"},  // negative provider
    };
    for (const SelectModelRequest& request : cases) {
        EXPECT_EQ(Select(request), -1) << request.provider_index << "/" << request.model_index;
    }
    EXPECT_TRUE(views.empty());
    EXPECT_EQ(StoredSetting("KrToken"), "");
}

TEST_F(SelectModelTest, TheProviderChecksTheKeyBeforeAnythingIsInstalled) {
    lumbra::test::LoopbackPeer provider("fake_provider.js", {"--log", "1"});
    const auto use_provider_at = [](const std::string& base_url) {
        ModelConfig().Locked([&](ModelStore& store) { store.Provider(0)->base_url = base_url; });
    };
    const auto key_checks = [this] {
        std::vector<std::pair<KeyCheckReport::State, std::string>> checks;
        for (const ui::Message& message : main_window_messages()) {
            if (const auto* report = std::any_cast<KeyCheckReport>(&message.payload);
                message.id == kKeyCheckMessage && report != nullptr) {
                checks.emplace_back(report->state, report->words);
            }
        }
        return checks;
    };

    // A key the provider refuses ends the deployment with the provider's
    // own words: nothing is installed, stored or started.
    use_provider_at(provider.Url("/v1"));
    EXPECT_EQ(Select(Request(0, 0, "bad")), -1);
    EXPECT_TRUE(provider.WaitForLine("GET /v1/models"));
    using State = KeyCheckReport::State;
    EXPECT_EQ(key_checks(), (std::vector<std::pair<State, std::string>>{
                                {State::Refused, "Incorrect API key provided."}}));
    EXPECT_TRUE(views.empty());
    EXPECT_FALSE(fs::exists(Plugin()));
    EXPECT_EQ(StoredSetting("OPENAI_API_KEY"), "");
    EXPECT_EQ(Gateway(), 0);

    // A provider that cannot be reached says nothing about the key: the
    // deployment goes on, and the page learns that the key was not checked.
    use_provider_at("http://127.0.0.1:1/v1");
    EXPECT_EQ(Select(Request(0, 0, "sk-unchecked")), 1);
    ASSERT_EQ(key_checks().size(), 2u);
    EXPECT_EQ(key_checks()[1].first, State::Unchecked);
    EXPECT_NE(key_checks()[1].second, "");
    EXPECT_NE(Gateway(), 0);

    // A key the provider takes goes through.
    use_provider_at(provider.Url("/v1"));
    EXPECT_EQ(Select(Request(0, 0, "sk-unchecked")), 1);
    ASSERT_EQ(key_checks().size(), 3u);
    EXPECT_EQ(key_checks()[2], std::make_pair(State::Accepted, std::string()));
}

TEST_F(SelectModelTest, TheLocalModelServerNeedsNoKey) {
    lumbra::test::LoopbackPeer server("fake_provider.js", {"--keyless", "1"});
    const int local = ModelConfig().Locked([](const ModelStore& store) {
        for (const auto& [index, provider] : store.providers) {
            if (IsLocalProvider(provider)) {
                return index;
            }
        }
        return -1;
    });
    ASSERT_GE(local, 0);
    ASSERT_TRUE(UseLocalServer(ModelConfig(), server.Url("/v1")));
    // Other providers still need their key.
    EXPECT_EQ(Select(Request(0, 0, "")), -1);
    EXPECT_EQ(Select({std::to_string(local), "-1", "fake-small", "", ""}), 1);

    Json::Value document;
    ASSERT_TRUE(Json::Reader().parse(ReadFile(root + "/data/.kestrune/kestrune.json"), document));
    const Json::Value& entry = document["models"]["providers"]["local"];
    EXPECT_EQ(entry["baseUrl"].asString(), server.Url("/v1"));
    EXPECT_EQ(entry["apiKey"].asString(), "");
    EXPECT_EQ(document["agents"]["defaults"]["model"]["primary"].asString(), "local/fake-small");
    // A model on the user's own computer costs nothing, and the file says so.
    const Json::Value& cost = entry["models"][0]["cost"];
    EXPECT_TRUE(cost["input"].isNumeric() && cost["output"].isNumeric()) << entry.toStyledString();
    EXPECT_EQ(cost["input"].asDouble() + cost["output"].asDouble(), 0);
    EXPECT_NE(Gateway(), 0);
}

// The prices the page hands over with a custom model reach the gateway's
// file as its "cost"; a custom model given none is written without one
// (unpriced), never as free.
TEST_F(SelectModelTest, ACustomModelCarriesThePriceTheUserGave) {
    lumbra::test::LoopbackPeer provider("fake_provider.js", {});
    ModelConfig().Locked(
        [&](ModelStore& store) { store.Provider(0)->base_url = provider.Url("/v1"); });
    SelectModelRequest priced = Request(0, -1);
    priced.custom_model_id = "fake-large";
    priced.input_price = "1,5";
    priced.output_price = "6";
    EXPECT_EQ(Select(priced), 1);
    SelectModelRequest unpriced = Request(0, -1);
    unpriced.custom_model_id = "fake-small";
    EXPECT_EQ(Select(unpriced), 1);

    Json::Value document;
    ASSERT_TRUE(Json::Reader().parse(ReadFile(root + "/data/.kestrune/kestrune.json"), document));
    const std::string name =
        ModelConfig().Locked([](const ModelStore& store) { return store.Provider(0)->name; });
    std::map<std::string, Json::Value> costs;
    for (const Json::Value& model : document["models"]["providers"][name]["models"]) {
        costs[model["id"].asString()] = model["cost"];
    }
    ASSERT_EQ(costs.count("fake-large"), 1u) << document.toStyledString();
    EXPECT_EQ(costs["fake-large"]["input"].asDouble(), 1.5);
    EXPECT_EQ(costs["fake-large"]["output"].asDouble(), 6);
    ASSERT_EQ(costs.count("fake-small"), 1u);
    EXPECT_TRUE(costs["fake-small"].isNull()) << costs["fake-small"].toStyledString();
}

TEST_F(SelectModelTest, KillsReachOnlyTheProductsOwnProcesses) {
    const Sleeper bundle_node(Plugin() + "/node");
    const Sleeper bundle_tool(Plugin() + "/node_modules/tool/NODE");
    const Sleeper program_chat(root + "/program/Parlette");
    const Sleeper other_node(root + "/elsewhere/node");
    const Sleeper other_chat(root + "/elsewhere/Parlette");
    const Sleeper deeper_chat(root + "/program/sub/Parlette");
    for (const Sleeper* sleeper :
         {&bundle_node, &bundle_tool, &program_chat, &other_node, &other_chat, &deeper_chat}) {
        ASSERT_GT(sleeper->pid(), 0);
    }

    EXPECT_EQ(FindProcessByName("node"), std::min(bundle_node.pid(), bundle_tool.pid()));
    EXPECT_EQ(FindProcessByName("Parlette"), program_chat.pid());
    EXPECT_EQ(FindProcessByName("sleep"), 0);

    EXPECT_TRUE(KillProcessesByName("NODE"));
    EXPECT_TRUE(KillProcessesByName(kChatProcessName));
    EXPECT_FALSE(bundle_node.Runs());
    EXPECT_FALSE(bundle_tool.Runs());
    EXPECT_FALSE(program_chat.Runs());
    EXPECT_TRUE(other_node.Runs());
    EXPECT_TRUE(other_chat.Runs());
    EXPECT_TRUE(deeper_chat.Runs());
    EXPECT_EQ(FindProcessByName("node"), 0);
}

// Another user's program on the gateway's port, made after our own gateway
// let go of it (bounded retries while the port is still being freed).
std::unique_ptr<lumbra::test::ForeignListener> ForeignOnGatewayPort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto foreign = std::make_unique<lumbra::test::ForeignListener>("127.0.0.1", 18789);
        if (foreign->port() != 0) {
            return foreign;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

// The message naming the port and the holder, as the user sees it.
std::string PortTakenMessage(pid_t holder) {
    return app::FormatText(
        app::FormatText(app::GetText("GatewayPortTaken", "Message"), "18789"),
        platform::RunningProgramFile() + ", PID " + std::to_string(holder) + ", nobody");
}

TEST_F(SelectModelTest, AnotherUsersListenerOnTheGatewayPortIsNeverTakenForTheGateway) {
    if (!lumbra::test::ForeignListener::Possible()) {
        GTEST_SKIP() << "only root may listen as another user";
    }
    ASSERT_EQ(Select(Request(0, 0)), 1);
    // Our gateway ends; another user's program takes its port and answers
    // every request with 200.
    ASSERT_TRUE(KillProcessesByName(kGatewayProcessName));
    const auto foreign = ForeignOnGatewayPort();
    ASSERT_TRUE(foreign);

    // The same selection again: the gateway does not count as running, no
    // gateway is started where it could not listen, and the user is told,
    // with the offer of a free port, which the user declines here.
    EXPECT_FALSE(IsGatewayUp());
    const auto free = FreeGatewayPort();
    ASSERT_TRUE(free);
    const std::string offer =
        PortTakenMessage(foreign->pid()) + "\n\n" +
        app::FormatText(app::GetText("GatewayPortMove", "Message"), std::to_string(*free));
    decline = true;
    EXPECT_EQ(Select(Request(0, 0)), -1);
    EXPECT_EQ(messages, std::vector<std::string>{offer});
    EXPECT_EQ(Gateway(), 0);
    EXPECT_EQ(foreign->Received(), "") << "the foreign listener was asked";
    EXPECT_EQ(GatewayPortOfFile(GatewayConfigFile(root + "/data")), kDefaultGatewayPort);
    decline = false;

    // The health wait ends at once at such a listener, and says so.
    messages.clear();
    EXPECT_EQ(WaitForGatewayAnswer([] { return false; }), -1);
    EXPECT_EQ(messages, std::vector<std::string>{PortTakenMessage(foreign->pid())});
    EXPECT_EQ(foreign->Received(), "");

    // Accepted: the gateway moves to the free port, and everything that
    // reaches it finds it there while the foreign program keeps the old one.
    messages.clear();
    EXPECT_EQ(Select(Request(0, 0)), 1);
    EXPECT_EQ(messages, std::vector<std::string>{offer});
    EXPECT_EQ(GatewayPortOfFile(GatewayConfigFile(root + "/data")), *free);
    EXPECT_EQ(GatewayProbeUrl(), GatewayUrlForPort(*free));
    EXPECT_NE(Gateway(), 0);
    EXPECT_TRUE(IsGatewayUp());
    EXPECT_EQ(foreign->Received(), "");

    // A later selection keeps the new port (the merge does not undo it).
    foreign->Stop();
    messages.clear();
    EXPECT_EQ(Select(Request(0, 1)), 1);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(GatewayPortOfFile(GatewayConfigFile(root + "/data")), *free);
    EXPECT_TRUE(IsGatewayUp());
}

TEST_F(SelectModelTest, RepairFindsChangedAndDeletedGatewayFilesRestoresThemAndRestartsTheGateway) {
    messages.clear();
    EXPECT_EQ(RepairInstallation(Main()).outcome, RepairOutcome::NoRecord);
    ASSERT_EQ(Select(Request(0, 0)), 1);
    messages.clear();
    const RepairResult intact = RepairInstallation(Main());
    EXPECT_EQ(intact.outcome, RepairOutcome::NothingFound);
    // It says how many files it looked at, not the none it found changed.
    EXPECT_GT(intact.checked, 100u);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), app::FormatText(app::GetText("RepairNothingFound", "Message"),
                                               std::to_string(intact.checked)));

    // One file of the gateway changed (it would end at once), one deleted.
    const std::string changed = Plugin() + "/node_modules/kestrune/kestrune.mjs";
    const std::string deleted = Plugin() + "/node_modules/kestrune/src/server.mjs";
    const std::string changed_text = ReadFile(changed);
    const std::string deleted_text = ReadFile(deleted);
    WriteFile(changed, "process.exit(9);\n" + changed_text);
    fs::remove(deleted);
    // The gateway started before runs on through the repair, from files
    // the reinstall moves aside.
    const std::string data = root + "/data";
    const auto before = ReadGatewayRecord(data);
    ASSERT_TRUE(before.has_value());
    ASSERT_TRUE(platform::ProcessRuns(before->pid));

    messages.clear();
    const RepairResult result = RepairInstallation(Main());
    EXPECT_EQ(result.outcome, RepairOutcome::Repaired);
    EXPECT_EQ(result.found, 2u);
    EXPECT_EQ(ReadFile(changed), changed_text);
    EXPECT_EQ(ReadFile(deleted), deleted_text);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(),
              app::FormatText(app::GetText("RepairDone", "Message"), std::to_string(2)));
    // The old gateway is gone; the one answering was started from the
    // repaired files and writes to the log that is read.
    EXPECT_FALSE(platform::ProcessRuns(before->pid)) << "the old gateway runs on";
    const auto after = ReadGatewayRecord(data);
    ASSERT_TRUE(after.has_value());
    EXPECT_NE(after->pid, before->pid);
    EXPECT_TRUE(IsGatewayUp());
    EXPECT_TRUE(RecordedGatewayServes(data, GatewayProbeUrl(), GatewayConfigFile(data)));

    // A deployment of another model then runs on the gateway it starts.
    messages.clear();
    ASSERT_EQ(Select(Request(0, 1)), 1);
    const auto deployed = ReadGatewayRecord(data);
    ASSERT_TRUE(deployed.has_value());
    EXPECT_NE(deployed->pid, after->pid);
    EXPECT_FALSE(platform::ProcessRuns(after->pid));
    EXPECT_TRUE(RecordedGatewayServes(data, GatewayProbeUrl(), GatewayConfigFile(data)));
    EXPECT_NE(ReadFile(GatewayLogFile(Plugin())), "");
}

}  // namespace
}  // namespace lumbra::config::test
