// The gateway of the runtime bundle, started as the programs start it (the
// environment config::GatewayEnvironment builds from the user's network
// settings), asking a provider served over TLS under a name that only the
// proxies resolve: an answer proves the call went through the proxy and
// that the certificate authorities the settings name were trusted.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gateway/gateway_launch.h"
#include "platform/process.h"
#include "provision/network_settings.h"
#include "shared_proxies.h"
#include "support/loopback_peer.h"
#include "support/net_test_support.h"
#include "support/temp_dir.h"
#include "support/test_json.h"

extern char** environ;

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using provision::NetworkSettings;
using provision::ProxyMode;

constexpr char kToken[] = "gateway-proxy-test-token";
constexpr char kApiKey[] = "fake-provider-key";

struct Answer {
    int status = 0;
    std::string body;
};

// One request to the gateway on 127.0.0.1 with the token; status 0 when it
// does not answer within 60 s.
Answer AskGateway(int port, const std::string& method, const std::string& path,
                  const std::string& body = {}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return {};
    }
    timeval timeout{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nAuthorization: Bearer " + kToken +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    std::string raw;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            raw.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    Answer answer;
    const auto head_end = raw.find("\r\n\r\n");
    if (raw.starts_with("HTTP/1.1 ") && head_end != std::string::npos) {
        answer.status = std::stoi(raw.substr(9, 3));
        answer.body = raw.substr(head_end + 4);
    }
    return answer;
}

// The gateway's own process, started through the shell as the programs
// start it; only this child is ever signalled.
class GatewayProcess {
  public:
    GatewayProcess(const std::string& plugin, const std::vector<std::string>& environment) {
        const auto child = platform::StartProcess(
            "/bin/sh", {"-c", "exec kestrune gateway run >\"$1\" 2>&1", "sh", Log(plugin)},
            platform::ProcessOptions{.working_folder = {}, .environment = environment});
        pid_ = child.value_or(-1);
    }
    ~GatewayProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (!platform::WaitProcess(pid_, 10000)) {
                ::kill(pid_, SIGKILL);
                platform::WaitProcess(pid_, 10000);
            }
        }
    }
    GatewayProcess(const GatewayProcess&) = delete;
    GatewayProcess& operator=(const GatewayProcess&) = delete;

    // Waits at most 30 s for the health answer; false once the process ended.
    bool WaitUntilUp(int port) const {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (pid_ <= 0 || platform::WaitProcess(pid_, 0).has_value()) {
                return false;
            }
            if (AskGateway(port, "GET", "/health").status == 200) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    static std::string Log(const std::string& plugin) { return config::GatewayLogFile(plugin); }

  private:
    pid_t pid_ = -1;
};

class GatewayProxyTest : public ::testing::Test {
  protected:
    void SetUp() override { envs_ = WithoutInheritedProxyVariables(); }

    // The gateway's environment for the settings now in the data folder, as
    // the programs build it: the token, the folders, the network variables
    // and the provider's key over this process's environment.
    std::vector<std::string> Environment() const {
        std::vector<std::string> base;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            base.emplace_back(*entry);
        }
        auto variables = config::GatewayCoreVariables(kToken, data());
        variables.emplace_back("FAKE_PROVIDER_KEY", kApiKey);
        return config::GatewayEnvironment(base, plugin(), variables);
    }

    std::string data() const { return dir / "data"; }
    std::string plugin() const { return dir / "data/plugin"; }

    TempDir dir;

  private:
    std::vector<std::unique_ptr<ScopedEnv>> envs_;
};

NetworkSettings Through(const RealProxy& proxy, std::string extra_ca_file, std::string user = {},
                        std::string password = {}) {
    NetworkSettings settings;
    settings.mode = ProxyMode::Manual;
    settings.proxy_address = proxy.Address();
    settings.proxy_user = std::move(user);
    settings.proxy_password = app::SecretText(std::move(password));
    settings.extra_ca_file = std::move(extra_ca_file);
    return settings;
}

// tinyproxy and squid (with its login) pass the TLS through: the gateway
// sees the provider's own certificate, trusted as the extra authority file.
// mitmproxy presents certificates of its own authority: trusted when that
// is the extra file, and otherwise a chat answer that names the untrusted
// certificate, with nothing reaching the provider.
TEST_F(GatewayProxyTest, TheGatewayAsksATlsProviderThroughEachProxy) {
    if (!PrivateHostsPermitted()) {
        GTEST_SKIP() << "private namespaces are not permitted here";
    }
    const auto started = std::chrono::steady_clock::now();
    const SharedProxies& proxies = SharedProxies::Get();
    ASSERT_TRUE(MakeSelfSignedCertificate(dir.path(), kProviderHost));
    LoopbackPeer provider("fake_provider.js", {"--tls-cert", dir / "cert.pem", "--tls-key",
                                               dir / "key.pem", "--log", "1"});
    // The runtime bundle, unpacked as the installer leaves it.
    fs::create_directories(data() + "/.kestrune/workspace");
    const auto unpack = platform::StartProcess(
        "/bin/sh",
        {"-c", "exec 7z x -y -o\"$1\" \"$2\" >/dev/null", "sh", data(), BUNDLES_DIR "/plugin.7z"});
    ASSERT_TRUE(unpack && platform::WaitProcess(*unpack, 60000) == 0);
    const int port = UnusedLoopbackPort();
    const Json::Value gateway_config = JsonObject({
        {"gateway", JsonObject({{"port", port},
                                {"auth", JsonObject({{"mode", "token"},
                                                     {"token", "${KESTRUNE_WEBUI_TOKEN}"}})}})},
        {"models",
         JsonObject(
             {{"providers",
               JsonObject(
                   {{"fake", JsonObject({{"api", "openai-completions"},
                                         {"apiKey", "${FAKE_PROVIDER_KEY}"},
                                         {"baseUrl", "https://" + std::string(kProviderHost) + ":" +
                                                         std::to_string(provider.port()) + "/v1"},
                                         {"models", JsonArray({JsonObject(
                                                        {{"id", "fake-small"},
                                                         {"name", "Fake Small"}})})}})}})}})},
        {"agents",
         JsonObject({{"defaults",
                      JsonObject({{"model", JsonObject({{"primary", "fake/fake-small"}})}})}})},
        {"update", JsonObject({{"checkOnStart", false}})},
    });
    WriteFile(data() + "/.kestrune/kestrune.json", JsonText(gateway_config));

    struct Case {
        const char* name;
        NetworkSettings settings;
        std::string error;  // how the chat's error begins; empty: the provider answers
        std::string error_end = {};
    };
    // The chat requests the provider has seen so far.
    const auto provider_calls = [&provider](int wait_ms) {
        int calls = 0;
        for (const std::string& line : provider.Lines(wait_ms)) {
            calls += line == "POST /v1/chat/completions fake-small";
        }
        return calls;
    };
    const std::string provider_ca = dir / "cert.pem";
    const std::string provider_address =
        std::string(kProviderHost) + ":" + std::to_string(provider.port());
    NetworkSettings direct;
    direct.mode = ProxyMode::None;
    const std::vector<Case> cases = {
        {"tinyproxy", Through(proxies.tinyproxy(), provider_ca), ""},
        {"squid with its login", Through(proxies.squid(), provider_ca, kSquidUser, kSquidPassword),
         ""},
        {"mitmproxy with its authority",
         Through(proxies.mitmproxy(), proxies.mitmproxy().AuthorityFile()), ""},
        {"mitmproxy without its authority", Through(proxies.mitmproxy(), provider_ca),
         "the certificate presented for the provider \"fake\" at " + provider_address +
             " is not trusted (",
         "); if a proxy on this network inspects TLS, add its certificate authority in the "
         "network settings"},
        // The provider's name is known to the proxies alone.
        {"no proxy", direct, "cannot reach the provider \"fake\" at " + provider_address},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto case_started = std::chrono::steady_clock::now();
        const int calls_before = provider_calls(0);
        ASSERT_TRUE(provision::WriteNetworkSettings(data() + "/Config.ini", c.settings));
        const GatewayProcess gateway(plugin(), Environment());
        ASSERT_TRUE(gateway.WaitUntilUp(port)) << ReadFile(GatewayProcess::Log(plugin()));
        const std::string said = std::string("hello through ") + c.name;
        const Answer answer = AskGateway(
            port, "POST", "/api/chat",
            JsonText(JsonObject(
                {{"messages", JsonArray({JsonObject({{"role", "user"}, {"content", said}})})}})));
        const Json::Value reply = ParseJson(answer.body);
        const bool reached = provider_calls(200) > calls_before;
        if (c.error.empty()) {
            EXPECT_EQ(answer.status, 200) << answer.body;
            EXPECT_EQ(reply.isObject() && reply.isMember("message")
                          ? TextMember(reply["message"], "content")
                          : "",
                      "[fake-small] " + said)
                << answer.body;
            EXPECT_TRUE(reached);
        } else {
            EXPECT_EQ(answer.status, 502) << answer.body;
            const std::string error = reply.isObject() ? TextMember(reply, "error") : answer.body;
            EXPECT_TRUE(error.starts_with(c.error) && error.ends_with(c.error_end)) << error;
            EXPECT_FALSE(reached) << "the provider was asked";
        }
        std::printf(
            "[gateway proxy] %-32s %5.1f s\n", c.name,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - case_started).count());
    }
    std::printf("[gateway proxy] all, with the proxies' start %5.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace
}  // namespace lumbra::test
