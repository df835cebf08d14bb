/*
 * Decides how one libcurl handle reaches a URL and applies that choice. RouteFor goes direct for
 * loopback hosts, unparsable URLs and proxy mode None. In manual mode it uses the configured proxy
 * and login; in any other mode it uses the desktop's proxy for that URL from GIO, or else leaves
 * libcurl to read the proxy environment variables. ApplyNetworkRoute sets the proxy, no-proxy and
 * login options for that route, then adds any extra certificate authority file on top of the
 * system bundle. DesktopIgnoreHosts reads the desktop's proxy exceptions from GSettings.
 */
#include "provision/network_route.h"

#include <arpa/inet.h>
#include <gio/gio.h>

#include <cstdlib>
#include <memory>

#include "platform/ascii_text.h"
#include "platform/atomic_file.h"
#include "platform/gobject_ptr.h"
#include "provision/url_parts.h"

namespace lumbra::provision {
namespace {

// Deleters that let unique_ptr free GLib string lists, single strings and schema references.
struct StrvDeleter {
    void operator()(gchar** list) const { g_strfreev(list); }
};
struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
struct SchemaDeleter {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};

constexpr char kDesktopProxySchema[] = "org.gnome.system.proxy";

// "host:port" becomes an http proxy; socks addresses keep their own kind,
// GIO's plain "socks" being version 5.
std::string WithScheme(const std::string& address) {
    if (address.starts_with("socks://")) {
        return "socks5h://" + address.substr(8);
    }
    if (address.find("://") == std::string::npos) {
        return "http://" + address;
    }
    return address;
}

std::string VariableValue(const char* name) {
    // An unset variable reads as empty, the same as one set to an empty value.
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The loopback hosts, then the environment's own exceptions, which libcurl
// would otherwise no longer read once its no-proxy list is set.
std::string EnvironmentNoProxy() {
    std::string list = kLoopbackHosts;
    // The lower-case no_proxy wins; NO_PROXY is read only when the lower-case one is unset or
    // empty.
    std::string variable = VariableValue("no_proxy");
    if (variable.empty()) {
        variable = VariableValue("NO_PROXY");
    }
    if (!variable.empty()) {
        list += "," + variable;
    }
    return list;
}

bool SetText(CURL* handle, CURLoption option, const char* value) {
    return curl_easy_setopt(handle, option, value) == CURLE_OK;
}

// The system's bundle with the extra file after it, handed to libcurl as
// one block, so that setting the extra file never drops the system's store.
bool ApplyCertificateAuthorities(CURL* handle, const std::string& extra_file) {
    // With no extra file, libcurl's own certificate store is left untouched.
    if (extra_file.empty()) {
        return true;
    }
    const auto extra = platform::ReadWholeFile(extra_file);
    if (!extra) {
        return true;  // the system's store alone; the check names the file
    }
    std::string bundle;
    char* system_file = nullptr;
    // When libcurl reports no default bundle path, the blob holds the extra file alone.
    if (curl_easy_getinfo(handle, CURLINFO_CAINFO, &system_file) == CURLE_OK &&
        system_file != nullptr) {
        bundle = platform::ReadWholeFile(system_file).value_or("");
    }
    bundle += "\n" + *extra + "\n";
    // CURL_BLOB_COPY makes libcurl keep its own copy, so the local string may end with this call.
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
    return curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
    // A bracketed IPv6 literal such as "[::1]" is unwrapped first.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (platform::EqualsIgnoreAsciiCase(host, "localhost")) {
        return true;
    }
    const std::string text(host);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    // For IPv6 only ::1 counts; host names other than localhost are never resolved here.
    return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string DesktopProxyFor(const std::string& url) {
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    if (resolver == nullptr) {
        return {};
    }
    GError* error = nullptr;
    const std::unique_ptr<gchar*, StrvDeleter> proxies(
        g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error));
    // A lookup error or an empty answer both mean no desktop proxy.
    if (error != nullptr) {
        g_error_free(error);
        return {};
    }
    if (!proxies || proxies.get()[0] == nullptr) {
        return {};
    }
    const std::string first = proxies.get()[0];
    return first == "direct://" ? std::string() : WithScheme(first);
}

std::vector<std::string> DesktopIgnoreHosts() {
    std::vector<std::string> hosts;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    const std::unique_ptr<GSettingsSchema, SchemaDeleter> schema(
        source == nullptr ? nullptr
                          : g_settings_schema_source_lookup(source, kDesktopProxySchema, TRUE));
    // The schema and its keys are checked first, because creating settings for a schema that is
    // not installed would abort the process.
    if (!schema || !g_settings_schema_has_key(schema.get(), "ignore-hosts") ||
        !g_settings_schema_has_key(schema.get(), "mode")) {
        return hosts;
    }
    const platform::GObjectPtr<GSettings> settings(
        g_settings_new_full(schema.get(), nullptr, nullptr));
    const std::unique_ptr<gchar, GFreeDeleter> mode(g_settings_get_string(settings.get(), "mode"));
    const std::string_view mode_text = mode ? mode.get() : "";
    // The exceptions only apply while the desktop proxy mode is manual or auto; in any other mode
    // the list comes back empty.
    if (mode_text != "manual" && mode_text != "auto") {
        return hosts;
    }
    const std::unique_ptr<gchar*, StrvDeleter> ignored(
        g_settings_get_strv(settings.get(), "ignore-hosts"));
    for (gchar** host = ignored.get(); host != nullptr && *host != nullptr; ++host) {
        hosts.emplace_back(*host);
    }
    return hosts;
}

ProxyRoute RouteFor(const NetworkSettings& settings, const std::string& url,
                    const DesktopProxyLookup& desktop) {
    ProxyRoute route;
    const auto parts = SplitUrl(url);
    // The route as constructed is returned for an address SplitUrl cannot parse, a loopback host
    // or mode None.
    if (!parts || IsLoopbackHost(parts->host) || settings.mode == ProxyMode::None) {
        return route;
    }
    if (settings.mode == ProxyMode::Manual) {
        // Manual mode without an address also returns that route, and does not fall back to the
        // environment.
        if (settings.proxy_address.empty()) {
            return route;
        }
        route.kind = ProxyRoute::Kind::Proxy;
        route.proxy = WithScheme(settings.proxy_address);
        // With a chosen proxy, only the loopback hosts bypass it; the environment's exceptions are
        // not added.
        route.no_proxy = kLoopbackHosts;
        route.user = settings.proxy_user;
        route.password = settings.proxy_password;
        return route;
    }
    // The desktop lookup is passed in; an empty one goes straight to the environment route.
    if (std::string proxy = desktop ? desktop(url) : std::string(); !proxy.empty()) {
        route.kind = ProxyRoute::Kind::Proxy;
        route.proxy = std::move(proxy);
        route.no_proxy = kLoopbackHosts;
        return route;
    }
    // No proxy is set on the handle here, so libcurl reads the proxy variables itself; the
    // no-proxy list keeps loopback hosts and the environment's exceptions.
    route.kind = ProxyRoute::Kind::Environment;
    route.no_proxy = EnvironmentNoProxy();
    return route;
}

bool ApplyNetworkRoute(CURL* handle, const std::string& url, const NetworkSettings& settings) {
    const ProxyRoute route = RouteFor(settings, url);
    bool ok = true;
    switch (route.kind) {
        case ProxyRoute::Kind::Direct:
            // An empty CURLOPT_PROXY turns proxying off, so proxy environment variables are
            // ignored too.
            ok = SetText(handle, CURLOPT_PROXY, "");
            break;
        case ProxyRoute::Kind::Proxy:
            ok = SetText(handle, CURLOPT_PROXY, route.proxy.c_str());
            ok = ok && SetText(handle, CURLOPT_NOPROXY, route.no_proxy.c_str());
            if (!route.user.empty()) {
                ok = ok && SetText(handle, CURLOPT_PROXYUSERNAME, route.user.c_str());
                ok = ok && SetText(handle, CURLOPT_PROXYPASSWORD, route.password.reveal().c_str());
                // Sent with the first request: with a probe first, the
                // proxy's 407 would reach the downloaders as the answer.
                ok = ok && curl_easy_setopt(handle, CURLOPT_PROXYAUTH, CURLAUTH_BASIC) == CURLE_OK;
            }
            break;
        case ProxyRoute::Kind::Environment:
            ok = SetText(handle, CURLOPT_NOPROXY, route.no_proxy.c_str());
            break;
    }
    // The certificate authorities are added for every route kind, after the proxy options; any
    // option that fails makes the whole call return false.
    return ok && ApplyCertificateAuthorities(handle, settings.extra_ca_file);
}

}  // namespace lumbra::provision
