#include "gateway/gateway_network.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>

#include "app/log_file.h"
#include "app/settings_layout.h"
#include "config/json_text.h"
#include "gateway/gateway_port.h"
#include "platform/atomic_file.h"
#include "provision/curl_handles.h"
#include "provision/url_parts.h"

namespace lumbra::config {
namespace {

// Stands for the providers the gateway's file does not name yet when the
// desktop is asked.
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

struct DesktopRoutes {
    std::string proxy;                      // empty: the desktop names none
    std::vector<std::string> direct_hosts;  // providers it reaches directly
};

// The gateway takes one proxy from its environment: the one the desktop
// names for the first proxied provider. A provider it reaches directly is
// an exception; one for which it names yet another proxy is logged, as the
// environment cannot say so.
DesktopRoutes AskDesktop(const provision::DesktopProxyLookup& desktop,
                         const std::vector<std::string>& provider_urls) {
    DesktopRoutes routes;
    if (!desktop) {
        return routes;
    }
    for (const std::string& url : provider_urls) {
        const auto parts = provision::SplitUrl(url);
        if (!parts || provision::IsLoopbackHost(parts->host)) {
            continue;
        }
        const std::string proxy = desktop(url);
        if (proxy.empty()) {
            if (std::find(routes.direct_hosts.begin(), routes.direct_hosts.end(), parts->host) ==
                routes.direct_hosts.end()) {
                routes.direct_hosts.push_back(parts->host);
            }
        } else if (routes.proxy.empty()) {
            routes.proxy = proxy;
        } else if (proxy != routes.proxy) {
            app::LogLine(
                "The desktop names another proxy for %s than for the other providers; "
                "the gateway uses the first one",
                parts->host.c_str());
        }
    }
    // Hosts the file does not name (a model server added later) follow the
    // desktop's general answer.
    if (routes.proxy.empty()) {
        routes.proxy = desktop(kProviderSample);
    }
    return routes;
}

// An exception Node.js can read: a host name, an address or a "*." or "."
// suffix; nothing with separators of the variable's own list.
bool IsNoProxyEntry(const std::string& host) {
    return !host.empty() && host.size() < 256 &&
           host.find_first_of(", \t\r\n") == std::string::npos;
}

std::optional<Json::Value> GatewayDocument(const std::string& gateway_file) {
    const auto text = platform::ReadWholeFile(gateway_file);
    auto document = text ? ParseJsonText(*text) : std::nullopt;
    if (!document || !document->isObject()) {
        return std::nullopt;
    }
    return document;
}

}  // namespace

std::vector<std::string> ProviderAddressesOfFile(const std::string& gateway_file) {
    std::vector<std::string> addresses;
    const auto document = GatewayDocument(gateway_file);
    if (!document) {
        return addresses;
    }
    const Json::Value& providers = (*document)["models"]["providers"];
    if (!providers.isObject()) {
        return addresses;
    }
    for (const std::string& name : providers.getMemberNames()) {
        const Json::Value& address = providers[name]["baseUrl"];
        if (providers[name].isObject() && address.isString() && !address.asString().empty()) {
            addresses.push_back(address.asString());
        }
    }
    return addresses;
}

std::string PrimaryProviderAddressOfFile(const std::string& gateway_file) {
    const auto document = GatewayDocument(gateway_file);
    if (!document) {
        return {};
    }
    const Json::Value& primary = (*document)["agents"]["defaults"]["model"]["primary"];
    const std::string reference = primary.isString() ? primary.asString() : std::string();
    const std::size_t slash = reference.find('/');
    if (slash == std::string::npos || slash == 0) {
        return {};
    }
    const Json::Value& provider = (*document)["models"]["providers"][reference.substr(0, slash)];
    return provider.isObject() && provider["baseUrl"].isString() ? provider["baseUrl"].asString()
                                                                 : std::string();
}

std::vector<std::pair<std::string, std::string>> GatewayNetworkVariables(
    const provision::NetworkSettings& settings, const std::string& inherited_no_proxy,
    const std::string& inherited_node_options, const provision::DesktopProxyLookup& desktop,
    const std::vector<std::string>& provider_urls, const std::vector<std::string>& ignore_hosts) {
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
            const DesktopRoutes routes = AskDesktop(desktop, provider_urls);
            if (!routes.proxy.empty()) {
                SetProxy(out, routes.proxy);
            }
            for (const std::string& host : routes.direct_hosts) {
                no_proxy += "," + host;
            }
            for (const std::string& host : ignore_hosts) {
                if (IsNoProxyEntry(host)) {
                    no_proxy += "," + host;
                }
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
    const provision::NetworkSettings settings = provision::ReadNetworkSettings(
        data_folder.empty() ? std::string() : data_folder + "/" + app::kConfigIniName);
    if (settings.mode != provision::ProxyMode::System) {
        return GatewayNetworkVariables(settings, inherited_no_proxy, Variable("NODE_OPTIONS"));
    }
    return GatewayNetworkVariables(
        settings, inherited_no_proxy, Variable("NODE_OPTIONS"), provision::DesktopProxyFor,
        data_folder.empty() ? std::vector<std::string>()
                            : ProviderAddressesOfFile(GatewayConfigFile(data_folder)),
        provision::DesktopIgnoreHosts());
}

}  // namespace lumbra::config
