// A backup taken from a deployed setup while its real gateway runs: two
// conversations held through the gateway's own chat, whose usage sits in
// the gateway's live SQLite record, backed up by the real Corvane and
// restored into a fresh home, with the keys back under the passphrase and
// asked for without it.
//
// The binary runs in private PID, mount and network namespaces
// (private_namespaces.cpp): the gateway's port and every process by name
// are the test's own.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>

#include "app/app_context.h"
#include "app/secret_store.h"
#include "backup_fixture.h"
#include "corvane_command.h"
#include "gateway/gateway_launch.h"
#include "gateway/profile_gateway.h"
#include "platform/environment.h"
#include "profiles/profile_paths.h"
#include "profiles/profile_secrets.h"
#include "support/gateway_section.h"
#include "support/loopback_peer.h"
#include "support/test_json.h"

namespace lumbra::backup {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

// Must match the port in the gateway section written in SetUp, since Ask connects to it directly.
constexpr int kGatewayPort = 18789;

// Builds a deployed first profile around a real gateway: the plugin bundle unpacked into the data
// folder, a fake model provider on loopback, a configuration pointing at it, and the key and token
// in the profile's secret store.
class BackupGatewayTest : public ::testing::Test {
  protected:
    // With an empty bus address and no runtime folder there is no session bus, so the secrets land
    // in the profile's own settings file, where the restores read them back.
    lumbra::test::ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", std::string()};
    lumbra::test::ScopedEnv no_runtime_{"XDG_RUNTIME_DIR", std::nullopt};
    lumbra::test::TempDir temp_;
    std::string home_ = temp_ / "home";
    std::string data_ = home_ + "/.local/share/LumbraKestrune";
    std::string outputs_ = temp_ / "outputs";
    std::unique_ptr<lumbra::test::LoopbackPeer> provider_;

    void SetUp() override {
        fs::create_directories(data_);
        fs::create_directories(outputs_);
        // The process-wide context is pointed at this test's data folder, and its catalog check is
        // made to accept everything. TearDown clears the check again so later tests do not inherit
        // it.
        app::AppContext& context = app::App();
        context.data_folder = data_;
        context.catalog_check = [](const app::AppContext&, const std::string&) { return true; };
        lumbra::test::WriteFile(data_ + "/cd.dat",
                                "[Model]\ncount=1\n[Model_0]\napiKey=DEMO_API_KEY\n");
        // The real plugin bundle is unpacked with the 7z command line; -y answers every prompt
        // with yes, and -bso0 and -bsp0 silence its output and progress.
        const std::string unpack =
            "7z x -y -bso0 -bsp0 -o'" + data_ + "' '" BUNDLES_DIR "/plugin.7z' >/dev/null";
        ASSERT_EQ(std::system(unpack.c_str()), 0);
        // A loopback peer running fake_provider.js that offers the model demo-echo. Its URL
        // becomes the provider's baseUrl, so the gateway's model calls never leave the machine.
        provider_ = std::make_unique<lumbra::test::LoopbackPeer>(
            "fake_provider.js", std::vector<std::string>{"--models", "demo-echo"});
        const profiles::ProfilePaths first = profiles::PathsOf(data_, profiles::kFirstProfileId);
        using lumbra::test::JsonArray;
        using lumbra::test::JsonObject;
        Json::Value config;
        config["gateway"] = lumbra::test::LoopbackGatewaySection(kGatewayPort);
        // The key appears only as the ${DEMO_API_KEY} placeholder; the key itself goes into the
        // secret store below.
        config["models"]["providers"]["demo"] =
            JsonObject({{"api", "openai-completions"},
                        {"apiKey", "${DEMO_API_KEY}"},
                        {"baseUrl", provider_->Url("/v1")},
                        {"models", JsonArray({JsonObject({{"id", "demo-echo"}})})}});
        config["agents"]["defaults"] =
            JsonObject({{"model", JsonObject({{"primary", "demo/demo-echo"}})},
                        {"workspace", "${KESTRUNE_WORKSPACE}"}});
        fs::create_directories(first.WorkspaceFolder());
        lumbra::test::WriteFile(first.ConfigFile(), lumbra::test::JsonText(config));
        lumbra::test::WriteFile(first.WorkspaceFolder() + "/AGENTS.md", "# Writing partner\n");
        lumbra::test::WriteFile(first.settings_file, "[Setting]\nAgent=writer.zip\n");
        const app::SecretStore secrets = profiles::OpenProfileSecrets(first);
        // Both writes are asserted here, since a failed write would make the later secret checks
        // meaningless.
        ASSERT_TRUE(secrets.Write(kKeyName, kApiKey));
        ASSERT_TRUE(secrets.Write(app::kGatewayTokenSecret, kToken));
        lumbra::test::WriteFile(temp_ / "passphrase", "correct horse battery staple\n");
    }
    void TearDown() override {
        // Stops the gateway by its process name so the next test finds the port free.
        config::KillProcessesByName(config::kGatewayProcessName);
        app::App().catalog_check = nullptr;
    }

    // Sends one user message for the named conversation, with the gateway token as bearer, and
    // waits up to 20 seconds for a reply. It returns true only for status 200 with the echo
    // [demo-echo] followed by the text in the body, which shows the answer came through the fake
    // provider.
    static bool Ask(const std::string& conversation, const std::string& text) {
        httplib::Client client("127.0.0.1", kGatewayPort);
        client.set_read_timeout(20, 0);
        using lumbra::test::JsonArray;
        using lumbra::test::JsonObject;
        const Json::Value body = JsonObject(
            {{"conversation", conversation},
             {"messages", JsonArray({JsonObject({{"role", "user"}, {"content", text}})})}});
        const auto answer =
            client.Post("/api/chat", {{"Authorization", std::string("Bearer ") + kToken}},
                        lumbra::test::JsonText(body), "application/json");
        return answer && answer->status == 200 &&
               answer->body.find("[demo-echo] " + text) != std::string::npos;
    }
};

TEST_F(BackupGatewayTest, ALiveSetupIsBackedUpAndRestoredIntoAFreshHome) {
    // The gateway must report Ready before any chat is sent.
    ASSERT_EQ(config::StartProfileGateway(app::App(), platform::CurrentEnvironment()),
              config::GatewayStart::Ready);
    ASSERT_TRUE(Ask("conversation-one", "first question"));
    ASSERT_TRUE(Ask("conversation-two", "second question"));
    const std::string state = data_ + "/.kestrune";
    // The two chats have created the live usage record.
    ASSERT_TRUE(fs::exists(state + "/usage.db"));

    // Taken while the gateway runs and holds its record open.
    const std::string file = temp_ / "live.lkbackup";
    const CommandRun backed =
        RunCorvane(home_, {"/backup", file, "/passphrase-file", temp_ / "passphrase"}, outputs_);
    ASSERT_EQ(backed.code, 0) << backed.err;
    const std::string bytes = lumbra::test::ReadFile(file);
    EXPECT_EQ(bytes.find(kApiKey), std::string::npos);
    EXPECT_EQ(bytes.find(kToken), std::string::npos);

    // The same file is restored into two fresh homes, once with the passphrase and once without.
    struct Restore {
        const char* home;
        bool with_passphrase;
    };
    for (const Restore restore : {Restore{"fresh-with", true}, Restore{"fresh-without", false}}) {
        SCOPED_TRACE(restore.home);
        const std::string home = temp_ / restore.home;
        const std::string data = home + "/.local/share/LumbraKestrune";
        std::vector<std::string> arguments = {"/restore", file};
        if (restore.with_passphrase) {
            arguments.insert(arguments.end(), {"/passphrase-file", temp_ / "passphrase"});
        }
        const CommandRun restored = RunCorvane(home, arguments, outputs_);
        ASSERT_EQ(restored.code, 0) << restored.err;
        // The keys line appears exactly when no passphrase was given.
        EXPECT_EQ(restored.out.find("asked for again") != std::string::npos,
                  !restore.with_passphrase)
            << restored.out;
        for (const char* name : {"conversation-one", "conversation-two"}) {
            const std::string kept = data + "/.kestrune/conversations/" + name + ".json";
            EXPECT_EQ(lumbra::test::ReadFile(kept),
                      lumbra::test::ReadFile(state + "/conversations/" + name + ".json"))
                << name;
        }
        // Two rows, one for each of the two chats sent before the backup.
        EXPECT_EQ(lumbra::test::CountCalls(data + "/.kestrune/usage.db"), 2);
        const app::SecretStore secrets =
            profiles::OpenProfileSecrets(profiles::PathsOf(data, profiles::kFirstProfileId));
        // Without the passphrase, both secrets read back as empty strings.
        EXPECT_EQ(secrets.Read(kKeyName), restore.with_passphrase ? kApiKey : "");
        EXPECT_EQ(secrets.Read(app::kGatewayTokenSecret), restore.with_passphrase ? kToken : "");
    }
}

}  // namespace
}  // namespace lumbra::backup
