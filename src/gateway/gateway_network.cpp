#include "gateway/gateway_network.h"

#include <curl/curl.h>

#include <cstdlib>

#include "app/settings_layout.h"
#include "provision/curl_handles.h"

namespace lumbra::config {
namespace {

// A provider's address stands for all of them when the desktop is asked.
constexpr char kProviderSample[] = "https://provider.invalid/";

std::string Escaped(const std::string& text) {
    const provision::CurlText escaped(
        curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size())));
    return escaped ? std::string(escaped.get()) : std::string();
}

// "scheme://user:password@host:port" from the manual address and login.
std::string ProxyWithLogin(const std::string& proxy, const std::string& user,
                           const app::SecretText& password) {
    if (user.empty()) {
        return proxy;
    }
    const auto scheme_end = proxy.find("://");
    const std::size_t host_start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    std::string login = Escaped(user);
    if (!password.empty()) {
        login += ":" + Escaped(password.reveal());
    }
    return proxy.substr(0, host_start) + login + "@" + proxy.substr(host_start);
}

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

void SetProxy(std::vector<std::pair<std::string, std::string>>& out, const std::string& proxy) {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
        out.emplace_back(name, proxy);
    }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> GatewayNetworkVariables(
    const provision::NetworkSettings& settings, const std::string& inherited_no_proxy,
    const std::string& inherited_node_options, const provision::DesktopProxyLookup& desktop) {
    std::vector<std::pair<std::string, std::string>> out;
    std::string no_proxy = kGatewayNoProxy;
    switch (settings.mode) {
        case provision::ProxyMode::None:
            SetProxy(out, "");
            out.emplace_back("NODE_USE_ENV_PROXY", "0");
            break;
        case provision::ProxyMode::Manual: {
            const auto route = provision::RouteFor(settings, kProviderSample, desktop);
            SetProxy(out, route.kind == provision::ProxyRoute::Kind::Proxy
                              ? ProxyWithLogin(route.proxy, route.user, route.password)
                              : std::string());
            out.emplace_back("NODE_USE_ENV_PROXY", "1");
            break;
        }
        case provision::ProxyMode::System: {
            const std::string proxy = desktop ? desktop(kProviderSample) : std::string();
            if (!proxy.empty()) {
                SetProxy(out, proxy);
            }
            if (!inherited_no_proxy.empty()) {
                no_proxy += "," + inherited_no_proxy;
            }
            out.emplace_back("NODE_USE_ENV_PROXY", "1");
            break;
        }
    }
    out.emplace_back("NO_PROXY", no_proxy);
    out.emplace_back("no_proxy", no_proxy);
    // The system's store always; the extra file beside it.
    std::string node_options = inherited_node_options;
    if (node_options.find("--use-system-ca") == std::string::npos) {
        node_options += node_options.empty() ? "--use-system-ca" : " --use-system-ca";
    }
    out.emplace_back("NODE_OPTIONS", node_options);
    if (!settings.extra_ca_file.empty()) {
        out.emplace_back("NODE_EXTRA_CA_CERTS", settings.extra_ca_file);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> GatewayNetworkVariables(
    const std::string& data_folder) {
    std::string inherited_no_proxy = Variable("NO_PROXY");
    if (inherited_no_proxy.empty()) {
        inherited_no_proxy = Variable("no_proxy");
    }
    return GatewayNetworkVariables(
        provision::ReadNetworkSettings(
            data_folder.empty() ? std::string() : data_folder + "/" + app::kConfigIniName),
        inherited_no_proxy, Variable("NODE_OPTIONS"));
}

}  // namespace lumbra::config
