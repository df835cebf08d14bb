// Which route a request takes under each proxy choice, and what the gateway's
// environment carries, with the desktop's answer given by the test.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gateway/gateway_network.h"
#include "provision/network_route.h"

namespace lumbra::test {
namespace {

using provision::NetworkSettings;
using provision::ProxyMode;
using provision::ProxyRoute;

NetworkSettings Settings(ProxyMode mode, std::string address = {}, std::string user = {},
                         std::string password = {}) {
    NetworkSettings settings;
    settings.mode = mode;
    settings.proxy_address = std::move(address);
    settings.proxy_user = std::move(user);
    settings.proxy_password = app::SecretText(std::move(password));
    return settings;
}

TEST(ProxyRoute, LoopbackIsNeverProxiedAndEachChoiceHasItsRoute) {
    const auto desktop = [](const std::string&) { return std::string("socks5h://10.0.0.9:1080"); };
    const auto no_desktop = [](const std::string&) { return std::string(); };
    struct Case {
        const char* name;
        NetworkSettings settings;
        std::string url;
        bool desktop_answers;
        ProxyRoute::Kind kind;
        std::string proxy;
    };
    const std::vector<Case> cases = {
        {"loopback, by hand", Settings(ProxyMode::Manual, "proxy:3128"), "http://127.0.0.5:8/",
         true, ProxyRoute::Kind::Direct, ""},
        {"localhost, desktop", Settings(ProxyMode::System), "https://LOCALHOST:9/", true,
         ProxyRoute::Kind::Direct, ""},
        {"IPv6 loopback", Settings(ProxyMode::Manual, "proxy:3128"), "http://[::1]:18789/", true,
         ProxyRoute::Kind::Direct, ""},
        {"by hand, scheme added", Settings(ProxyMode::Manual, "proxy:3128"), "https://a.example/",
         false, ProxyRoute::Kind::Proxy, "http://proxy:3128"},
        {"by hand without an address", Settings(ProxyMode::Manual), "https://a.example/", true,
         ProxyRoute::Kind::Direct, ""},
        {"the desktop's proxy", Settings(ProxyMode::System), "https://a.example/", true,
         ProxyRoute::Kind::Proxy, "socks5h://10.0.0.9:1080"},
        {"no desktop proxy: the variables", Settings(ProxyMode::System), "https://a.example/",
         false, ProxyRoute::Kind::Environment, ""},
        {"none", Settings(ProxyMode::None), "https://a.example/", true, ProxyRoute::Kind::Direct,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProxyRoute route = provision::RouteFor(
            c.settings, c.url,
            c.desktop_answers ? provision::DesktopProxyLookup(desktop) : no_desktop);
        EXPECT_EQ(route.kind, c.kind);
        EXPECT_EQ(route.proxy, c.proxy);
        if (route.kind != ProxyRoute::Kind::Direct) {
            EXPECT_EQ(route.no_proxy.rfind(provision::kLoopbackHosts, 0), 0u) << route.no_proxy;
        }
    }
}

TEST(GatewayNetworkVariables, TheGatewayGetsTheSameChoice) {
    const auto desktop = [](const std::string&) { return std::string("http://desk:8080"); };
    const auto env = [&](const NetworkSettings& settings, const std::string& no_proxy = {},
                         const std::string& options = {}) {
        std::map<std::string, std::string> out;
        for (auto& [name, value] :
             config::GatewayNetworkVariables(settings, no_proxy, options, desktop)) {
            out[name] = value;
        }
        return out;
    };
    // The login goes into the address, escaped; loopback stays direct.
    auto manual = env(Settings(ProxyMode::Manual, "proxy:3128", "ana m", "p@ss:w/d"));
    EXPECT_EQ(manual["HTTPS_PROXY"], "http://ana%20m:p%40ss%3Aw%2Fd@proxy:3128");
    EXPECT_EQ(manual["http_proxy"], manual["HTTPS_PROXY"]);
    EXPECT_EQ(manual["NODE_USE_ENV_PROXY"], "1");
    EXPECT_EQ(manual["NO_PROXY"], config::kGatewayNoProxy);
    EXPECT_EQ(manual["NODE_OPTIONS"], "--use-system-ca");
    EXPECT_EQ(manual.count("NODE_EXTRA_CA_CERTS"), 0u);

    // None empties the inherited variables and turns the support off.
    auto none = env(Settings(ProxyMode::None));
    EXPECT_EQ(none["HTTPS_PROXY"], "");
    EXPECT_EQ(none["https_proxy"], "");
    EXPECT_EQ(none["NODE_USE_ENV_PROXY"], "0");

    // The desktop's proxy, the inherited exceptions and options kept behind
    // ours, and the extra authority file.
    NetworkSettings system = Settings(ProxyMode::System);
    system.extra_ca_file = "/etc/corp/ca.pem";
    auto desk = env(system, ".corp.example", "--max-old-space-size=512");
    EXPECT_EQ(desk["HTTPS_PROXY"], "http://desk:8080");
    EXPECT_EQ(desk["NO_PROXY"], std::string(config::kGatewayNoProxy) + ",.corp.example");
    EXPECT_EQ(desk["NODE_OPTIONS"], "--max-old-space-size=512 --use-system-ca");
    EXPECT_EQ(desk["NODE_EXTRA_CA_CERTS"], "/etc/corp/ca.pem");
}

}  // namespace
}  // namespace lumbra::test
