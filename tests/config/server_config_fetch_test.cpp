// The start-up configuration fetch against the loopback configuration peer,
// which checks the query's signature and enciphers the credentials itself.

#include "config/server_config_fetch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "config/page_catalog.h"
#include "config_test_support.h"
#include "support/loopback_peer.h"
#include "support/net_test_support.h"

namespace lumbra::test {
namespace {

using config::CModelConfig;
using config::FetchServerConfig;
using config::ModelStore;
using config::NetworkLostNotice;

constexpr ui::WindowHandle kMainWindow = 77;

// The secrets this test's deployment shares with the peer (16 bytes each).
constexpr char kSecrets[] =
    "[Secrets]\n"
    "ConfigSignSuffix=dGVzdC1zaWduLXN1ZmZpeA==\n"
    "CredentialKey=dGVzdC1jcmVkZW50aWFsIQ==\n";

struct Shown {
    std::string key;
    ui::WindowHandle owner;
    int style;
    bool operator==(const Shown&) const = default;
};

class ServerConfigFetchTest : public ConfigTest {
  protected:
    void SetUp() override {
        ConfigTest::SetUp();
        std::filesystem::create_directories(dir / "raw");
        WriteFile(dir / "deployment.ini", kSecrets);
        WriteFile(dir / "creds.json",
                  R"({"aid":"acct-7","ak":"AKIDEXAMPLE","sk":"0123456789abcdef",)"
                  R"("bucket":"bundles"})");
        context.language_code = 0;
        context.version_number = 1210;
        context.deployment = app::LoadDeploymentSettings(dir / "deployment.ini");
        store.LoadSettings(context);
    }

    std::unique_ptr<LoopbackPeer> StartServer(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"--settings",    dir / "deployment.ini",
                                              "--credentials", dir / "creds.json",
                                              "--raw-dir",     dir / "raw"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<LoopbackPeer>("server/peers/config_server.js", arguments);
    }

    // A notice whose main window exists when `window` is set, recording what it shows.
    NetworkLostNotice Notice(bool window) {
        return NetworkLostNotice{
            .main_window_exists = [window] { return window; },
            .main_window = [] { return kMainWindow; },
            .show =
                [this](std::string_view key, ui::WindowHandle owner, int style) {
                    shown.push_back({std::string(key), owner, style});
                }};
    }

    bool Fetch(const std::string& page, bool window = true) {
        context.deployment.config_page = page;
        return FetchServerConfig(context, store, Notice(window));
    }

    std::tuple<std::string, std::string, std::string, std::string> Credentials() {
        return store.Locked([](ModelStore& s) {
            return std::make_tuple(s.account_id, s.access_key, s.secret_key, s.bucket);
        });
    }
    bool Loaded() {
        return store.Locked([](ModelStore& s) { return s.loaded; });
    }
    int Providers() {
        return store.Locked([](ModelStore& s) { return s.ProviderCount(); });
    }

    CModelConfig store;
    std::vector<Shown> shown;
};

TEST_F(ServerConfigFetchTest, AcceptedAnswerStoresCredentialsThenLoadsTheCatalog) {
    const auto server = StartServer();

    EXPECT_TRUE(Fetch(server->Url("/api/config")));

    EXPECT_TRUE(server->WaitForLine("/api/config signature-ok"));
    // The secret key fills its 16 bytes exactly: no zero byte ends it.
    EXPECT_TRUE(Credentials() == std::make_tuple(std::string("acct-7"), std::string("AKIDEXAMPLE"),
                                                 std::string("0123456789abcdef"),
                                                 std::string("bundles")));
    EXPECT_TRUE(Loaded());
    EXPECT_EQ(Providers(), 2);
    EXPECT_TRUE(shown.empty());
}

TEST_F(ServerConfigFetchTest, AnswerWithoutCfConfigStillLoadsTheCatalog) {
    const auto server = StartServer();

    EXPECT_TRUE(Fetch(server->Url("/api/config/no-cf")));

    EXPECT_TRUE(Credentials() ==
                std::make_tuple(std::string(), std::string(), std::string(), std::string()));
    EXPECT_TRUE(Loaded());
    EXPECT_EQ(Providers(), 2);
}

TEST_F(ServerConfigFetchTest, CredentialsThatDoNotDecipherStayEmpty) {
    // ak: not base64; sk: 15 bytes, not a whole cipher block.
    WriteFile(dir / "creds.json", R"({"aid":"acct-7","ak":{"raw":"%%%not-base64"},)"
                                  R"("sk":{"raw":"MTIzNDU2Nzg5MDEyMzQ1"},"bucket":"bundles"})");
    const auto server = StartServer();

    EXPECT_TRUE(Fetch(server->Url("/api/config")));

    EXPECT_TRUE(Credentials() == std::make_tuple(std::string("acct-7"), std::string(),
                                                 std::string(), std::string("bundles")));
    EXPECT_TRUE(Loaded());
}

TEST_F(ServerConfigFetchTest, WrongSignatureIsRefusedByTheServer) {
    const auto server = StartServer();
    // A program whose signing suffix differs from the server's.
    context.deployment.config_sign_suffix = app::SecretText("b3RoZXItc2lnbnN1ZmZpeA==");

    EXPECT_FALSE(Fetch(server->Url("/api/config")));

    EXPECT_TRUE(server->WaitForLine("/api/config signature-bad"));
    EXPECT_FALSE(Loaded());
    EXPECT_EQ(Providers(), 0);
    EXPECT_EQ(shown, (std::vector<Shown>{{"ErrNetworkLost", kMainWindow, 16}}));
}

TEST_F(ServerConfigFetchTest, AnswersThatAreNotAcceptedFail) {
    const auto server = StartServer();
    struct Case {
        const char* name;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"not an object", "[1]"},
        {"leading space", " {\"result\":1}"},
        {"not JSON", "{result: one}"},
        {"cut short", "{\"result\":1"},
        {"result 0", "{\"result\":0,\"cf_config\":{}}"},
        {"result as text", "{\"result\":\"1\"}"},
        {"result missing", "{\"msg\":\"ok\"}"},
        // The reader throws on these rather than failing.
        {"result out of range", "{\"result\":1e19}"},
        {"result far out of range", "{\"result\":18446744073709551615}"},
        {"nested too deeply",
         "{\"result\":1,\"x\":" + std::string(1001, '[') + std::string(1001, ']') + "}"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        shown.clear();
        const std::string name = "answer" + std::to_string(i);
        WriteFile(dir / ("raw/" + name), cases[i].answer);

        EXPECT_FALSE(Fetch(server->Url("/api/config/raw/" + name)));

        EXPECT_FALSE(Loaded());
        EXPECT_EQ(shown, (std::vector<Shown>{{"ErrNetworkLost", kMainWindow, 16}}));
    }
    EXPECT_EQ(Providers(), 0);
}

// Through the worker, as at start-up: an answer the reader throws on is a
// failed fetch that the user is told about, and a kestrune.json the reader
// throws on is no gateway document, while the catalog still becomes ready.
TEST_F(ServerConfigFetchTest, WorkerTreatsJsonTheReaderThrowsOnAsInvalid) {
    const auto server = StartServer();
    WriteFile(dir / "raw/deep",
              "{\"result\":1,\"x\":" + std::string(1001, '[') + std::string(1001, ']') + "}");
    config::StartupConfigWorker worker;
    context.deployment.config_page = server->Url("/api/config/raw/deep");
    ASSERT_TRUE(worker.Start(context, store, Notice(true)));
    worker.Wait();
    EXPECT_EQ(shown, (std::vector<Shown>{{"ErrNetworkLost", kMainWindow, 16}}));
    EXPECT_EQ(config::FunInit(store), 0);

    shown.clear();
    std::filesystem::create_directories(dir / "data/.kestrune");
    WriteFile(GatewayFile(), std::string(1001, '[') + std::string(1001, ']'));
    context.deployment.config_page = server->Url("/api/config");
    ASSERT_TRUE(worker.Start(context, store, Notice(true)));
    worker.Wait();
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(config::FunInit(store), 1);
}

TEST_F(ServerConfigFetchTest, AnswerWithCommentsIsAccepted) {
    const auto server = StartServer();
    WriteFile(dir / "raw/commented", "{ // the server's note\n \"result\": 1 /* ok */ }");

    EXPECT_TRUE(Fetch(server->Url("/api/config/raw/commented")));
    EXPECT_TRUE(Loaded());
}

TEST_F(ServerConfigFetchTest, FailureIsShownOnlyWhileTheMainWindowExists) {
    const std::string nowhere =
        "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/api/config";

    EXPECT_FALSE(Fetch(nowhere, /*window=*/false));
    EXPECT_TRUE(shown.empty());

    EXPECT_FALSE(Fetch(nowhere, /*window=*/true));
    EXPECT_EQ(shown, (std::vector<Shown>{{"ErrNetworkLost", kMainWindow, 16}}));
    EXPECT_FALSE(Loaded());

    // Without a window seam at all nothing is shown either.
    context.deployment.config_page = nowhere;
    shown.clear();
    EXPECT_FALSE(FetchServerConfig(context, store, NetworkLostNotice{}));
    EXPECT_TRUE(shown.empty());
}

// A release folder beside the program is there for a machine without a
// route to the servers: when the server does not answer, the catalog on
// disk still becomes ready (the install from the folder needs no
// credentials), and nobody is told of a network that is not meant to be
// there. Without the folder, or with the server answering, nothing changes.
TEST_F(ServerConfigFetchTest, WithAReleaseFolderBesideTheProgramTheCatalogOnDiskIsUsedOffline) {
    const std::string nowhere =
        "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/api/config";
    std::filesystem::create_directories(dir / "program/offline");
    WriteFile(dir / "program/offline/release.json", "{}");

    EXPECT_FALSE(Fetch(nowhere));

    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(Loaded());
    EXPECT_EQ(Providers(), 2);
    EXPECT_EQ(config::FunInit(store), 1);
    EXPECT_TRUE(Credentials() ==
                std::make_tuple(std::string(), std::string(), std::string(), std::string()));

    // The server, once it answers, still brings the credentials.
    const auto server = StartServer();
    EXPECT_TRUE(Fetch(server->Url("/api/config")));
    EXPECT_EQ(std::get<1>(Credentials()), "AKIDEXAMPLE");
}

TEST_F(ServerConfigFetchTest, QueryCarriesLanguageProductVersionAndSignature) {
    context.deployment.config_page = "http://127.0.0.1:1/api/config";
    context.language_code = 1141;
    const std::string url = config::ServerConfigUrl(context);
    const std::string head =
        "http://127.0.0.1:1/api/config?lc=1141&product_id=1121&version=1210&s=";
    ASSERT_EQ(url.substr(0, head.size()), head);
    const std::string signature = url.substr(head.size());
    EXPECT_EQ(signature.size(), 32u);
    EXPECT_EQ(signature.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(ServerConfigFetchTest, WorkerRunsOneFetchAtATime) {
    const auto server = StartServer({"--delay-ms", "400"});
    context.deployment.config_page = server->Url("/api/config");
    config::StartupConfigWorker worker;

    EXPECT_TRUE(worker.Start(context, store, Notice(true)));
    EXPECT_FALSE(worker.Start(context, store, Notice(true)));
    EXPECT_TRUE(worker.Running());
    worker.Wait();

    EXPECT_FALSE(worker.Running());
    EXPECT_TRUE(Loaded());
    std::size_t requests = 0;
    for (const std::string& line : server->Lines()) {
        requests += line == "/api/config signature-ok";
    }
    EXPECT_EQ(requests, 1u);
    // Once the fetch has ended, the worker can be started again.
    EXPECT_TRUE(worker.Start(context, store, Notice(true)));
}

}  // namespace
}  // namespace lumbra::test
