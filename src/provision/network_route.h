#pragma once
// How one request goes out under the user's network settings: through which
// proxy, with which login, and which certificate authorities it trusts.
// Loopback addresses always go direct: a proxy cannot reach this machine's
// own services and would answer for them.

#include <curl/curl.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "provision/network_settings.h"

namespace lumbra::provision {

// Hosts that never go through a proxy, in libcurl's no-proxy form.
inline constexpr char kLoopbackHosts[] = "localhost,127.0.0.0/8,::1";

// "localhost", 127.0.0.0/8 and ::1 (with or without brackets).
bool IsLoopbackHost(std::string_view host);

struct ProxyRoute {
    enum class Kind {
        Direct,       // no proxy, whatever the environment says
        Proxy,        // through `proxy`
        Environment,  // libcurl follows the *_proxy variables
    };
    Kind kind = Kind::Direct;
    std::string proxy;     // with its scheme
    std::string no_proxy;  // for Proxy and Environment
    std::string user;
    app::SecretText password;
};

// The desktop's proxy for an address: "" for direct. Given as a function so
// that tests can stand in for the desktop.
using DesktopProxyLookup = std::function<std::string(const std::string& url)>;

// GIO's default proxy resolver (the desktop's settings, or the variables
// when no desktop answers): its first answer as libcurl takes it, "" when
// that is direct or the lookup fails.
std::string DesktopProxyFor(const std::string& url);

// The desktop's own proxy exceptions (GNOME's "ignore-hosts") while its
// proxy is set by hand or by a PAC file; none otherwise, or where the
// desktop keeps no such settings.
std::vector<std::string> DesktopIgnoreHosts();

ProxyRoute RouteFor(const NetworkSettings& settings, const std::string& url,
                    const DesktopProxyLookup& desktop = DesktopProxyFor);

// Sets the proxy options of the route and the certificate authorities (the
// system's store, plus the extra file when one is set and readable). False
// when an option could not be set.
bool ApplyNetworkRoute(CURL* handle, const std::string& url, const NetworkSettings& settings);

}  // namespace lumbra::provision
