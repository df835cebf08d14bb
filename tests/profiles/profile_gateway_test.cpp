// Two profiles with different providers and the real gateway of the runtime
// bundle, each provider a fake one on loopback that names its model in every
// answer: switching stops the gateway and starts it on the other profile,
// which then calls the other provider and lists only its own conversations.
//
// The binary runs in private PID, mount and network namespaces
// (private_namespaces.cpp): the gateway's port and every process by name
// are the test's own.

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app_context.h"
#include "app/secret_store.h"
#include "gateway/gateway_launch.h"
#include "gateway/profile_gateway.h"
#include "platform/environment.h"
#include "profiles/profile_list.h"
#include "profiles/profile_paths.h"
#include "profiles/profile_secrets.h"
#include "profiles/profile_switch.h"
#include "support/gateway_section.h"
#include "support/loopback_peer.h"
#include "support/temp_dir.h"
#include "support/test_json.h"

namespace lumbra::profiles {
namespace {

namespace fs = std::filesystem;

// Fixed port written into every profile's gateway section; Ask and Conversations connect to it
// whichever profile is active.
constexpr int kGatewayPort = 18789;
// Stored as the gateway token in both profiles and sent as the Bearer header by Ask and
// Conversations, so the same requests are accepted after every switch.
constexpr char kToken[] = "profile-test-token-0123456789abcdef";

// Gives a profile one openai provider at provider_url that offers the single model, and makes that
// model the agents' primary. The API key and workspace are written as ${...} references rather
// than values, and the key's value goes into each profile's secrets.
void WriteGatewayFile(const ProfilePaths& paths, const std::string& provider_url,
                      const std::string& model) {
    Json::Value config;
    config["gateway"] = test::LoopbackGatewaySection(kGatewayPort);
    config["models"]["providers"]["openai"] = test::JsonObject(
        {{"api", "openai-completions"},
         {"apiKey", "${OPENAI_API_KEY}"},
         {"baseUrl", provider_url},
         {"models", test::JsonArray({test::JsonObject({{"id", model}, {"name", model}})})}});
    config["agents"]["defaults"] =
        test::JsonObject({{"model", test::JsonObject({{"primary", "openai/" + model}})},
                          {"workspace", "${KESTRUNE_WORKSPACE}"}});
    // The workspace folder must exist before AGENTS.md is written into it.
    fs::create_directories(paths.WorkspaceFolder());
    test::WriteFile(paths.ConfigFile(), test::JsonText(config));
    test::WriteFile(paths.WorkspaceFolder() + "/AGENTS.md", "# Helper\n");
}

class ProfileGatewayTest : public ::testing::Test {
  protected:
    test::ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", std::string()};
    test::ScopedEnv no_runtime_{"XDG_RUNTIME_DIR", std::nullopt};
    test::TempDir temp_;
    // Initialised from temp_, so temp_ must stay declared above data_; members are initialised in
    // declaration order.
    std::string data_ = temp_ / "data";
    std::unique_ptr<test::LoopbackPeer> first_provider_;
    std::unique_ptr<test::LoopbackPeer> second_provider_;

    void SetUp() override {
        fs::create_directories(data_);
        // App() is shared global state: the folders point into this test's temp directory, and
        // TearDown clears catalog_check again.
        app::AppContext& context = app::App();
        context.data_folder = data_;
        context.program_folder = temp_ / "program";
        // The catalog that names the provider's key.
        context.catalog_check = [](const app::AppContext&, const std::string&) { return true; };
        // A catalog of one model entry whose key name is OPENAI_API_KEY, the secret each profile
        // stores.
        test::WriteFile(data_ + "/cd.dat", "[Model]\ncount=1\n[Model_0]\napiKey=OPENAI_API_KEY\n");
        // Unpacks the plugin bundle into the data folder with its output discarded; a failed
        // unpack stops the test.
        const std::string unpack =
            "7z x -y -bso0 -bsp0 -o'" + data_ + "' '" BUNDLES_DIR "/plugin.7z' >/dev/null";
        ASSERT_EQ(std::system(unpack.c_str()), 0);
        // Two fake providers that differ only in the model they name, which is how the answers
        // show which profile is active.
        first_provider_ = std::make_unique<test::LoopbackPeer>(
            "fake_provider.js", std::vector<std::string>{"--models", "alpha-model"});
        second_provider_ = std::make_unique<test::LoopbackPeer>(
            "fake_provider.js", std::vector<std::string>{"--models", "beta-model"});
    }
    void TearDown() override {
        // Stops any gateway this test started so the next test can bind the port again.
        config::KillProcessesByName(config::kGatewayProcessName);
        app::App().catalog_check = nullptr;
    }

    // Posts one user message under a conversation id. A failed request or a non-200 status returns
    // a null value, which the callers' isObject assertions catch.
    static Json::Value Ask(const std::string& conversation, const std::string& text) {
        httplib::Client client("127.0.0.1", kGatewayPort);
        // Twenty seconds, because each answer passes through the gateway to the provider.
        client.set_read_timeout(20, 0);
        const Json::Value body = test::JsonObject(
            {{"conversation", conversation},
             {"messages",
              test::JsonArray({test::JsonObject({{"role", "user"}, {"content", text}})})}});
        const auto answer =
            client.Post("/api/chat", {{"Authorization", std::string("Bearer ") + kToken}},
                        test::JsonText(body), "application/json");
        if (!answer || answer->status != 200) {
            return Json::Value();
        }
        return test::ParseJson(answer->body);
    }
    // A failure yields a marker string rather than an empty body, so the find checks below cannot
    // pass by accident.
    static std::string Conversations() {
        httplib::Client client("127.0.0.1", kGatewayPort);
        const auto answer =
            client.Get("/api/conversations", {{"Authorization", std::string("Bearer ") + kToken}});
        return answer && answer->status == 200 ? answer->body : std::string("<no answer>");
    }
};

TEST_F(ProfileGatewayTest, SwitchingMovesTheGatewayToTheOtherProfilesProviderAndConversations) {
    const ProfilePaths first = PathsOf(data_, kFirstProfileId);
    WriteGatewayFile(first, first_provider_->Url("/v1"), "alpha-model");
    const auto second_profile = CreateProfile(data_, "Second");
    ASSERT_TRUE(second_profile);
    const ProfilePaths second = PathsOf(data_, second_profile->id);
    WriteGatewayFile(second, second_provider_->Url("/v1"), "beta-model");
    // Both profiles share the gateway token but get different API keys, "sk-" followed by the
    // profile id.
    for (const ProfilePaths* paths : {&first, &second}) {
        const app::SecretStore secrets = OpenProfileSecrets(*paths);
        ASSERT_TRUE(secrets.Write(app::kGatewayTokenSecret, kToken));
        ASSERT_TRUE(secrets.Write("OPENAI_API_KEY", "sk-" + paths->id));
    }

    // The stop callable kills the gateway by name, and the start callable reports success only
    // when the launch is Ready; SwitchProfile uses both.
    const GatewayControl gateway{
        [] { config::KillProcessesByName(config::kGatewayProcessName); },
        [] {
            return config::StartProfileGateway(app::App(), platform::CurrentEnvironment()) ==
                   config::GatewayStart::Ready;
        },
    };
    ASSERT_TRUE(gateway.start());
    const Json::Value first_answer = Ask("first-profile-talk", "hello one");
    ASSERT_TRUE(first_answer.isObject()) << first_answer;
    // The fake provider prefixes its answer with its model in brackets, so alpha-model here shows
    // the first profile's provider answered.
    EXPECT_NE(test::JsonText(first_answer).find("[alpha-model] hello one"), std::string::npos)
        << first_answer;
    EXPECT_NE(Conversations().find("first-profile-talk"), std::string::npos);

    // After the switch, the same port must answer from beta-model and list only the second
    // profile's conversations.
    ASSERT_EQ(SwitchProfile(data_, second.id, gateway), SwitchOutcome::kSwitched);
    const Json::Value second_answer = Ask("second-profile-talk", "hello two");
    ASSERT_TRUE(second_answer.isObject()) << second_answer;
    EXPECT_NE(test::JsonText(second_answer).find("[beta-model] hello two"), std::string::npos)
        << second_answer;
    const std::string listed = Conversations();
    EXPECT_NE(listed.find("second-profile-talk"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("first-profile-talk"), std::string::npos) << listed;
    // The conversation is saved under the active profile's state folder and nowhere else.
    EXPECT_TRUE(fs::exists(second.state_folder + "/conversations/second-profile-talk.json"));
    EXPECT_FALSE(fs::exists(first.state_folder + "/conversations/second-profile-talk.json"));

    // And back: the first profile's conversation is there again, the second's not.
    ASSERT_EQ(SwitchProfile(data_, kFirstProfileId, gateway), SwitchOutcome::kSwitched);
    // The first profile's conversation is listed again, so each profile's conversations survive a
    // switch away and back.
    const std::string back = Conversations();
    EXPECT_NE(back.find("first-profile-talk"), std::string::npos) << back;
    EXPECT_EQ(back.find("second-profile-talk"), std::string::npos) << back;
    // The provider is the first profile's again, so the gateway was restarted on it and did not
    // keep the second's configuration.
    EXPECT_NE(test::JsonText(Ask("first-profile-talk", "again")).find("[alpha-model] again"),
              std::string::npos);
}

}  // namespace
}  // namespace lumbra::profiles
