#pragma once
// The part of the gateway's environment that carries the user's network
// settings to its calls to the providers: the proxy variables (which the
// bundled Node.js honours once NODE_USE_ENV_PROXY is set) and the extra
// certificate authority file beside the system's store.

#include <string>
#include <utility>
#include <vector>

#include "provision/network_route.h"

namespace lumbra::config {

// Hosts the gateway always reaches directly, in Node.js's NO_PROXY form.
inline constexpr char kGatewayNoProxy[] = "localhost,127.0.0.1,::1";

// The variables to set over the program's own: System keeps the inherited
// proxy variables unless the desktop names a proxy; Manual names its
// address, with the login in it; None empties them and turns the proxy
// support off. `inherited_no_proxy` and `inherited_node_options` are the
// program's own values, kept behind ours.
//
// Under System the desktop is asked for each of `provider_urls` (the
// addresses the gateway's file names), since its answer may differ per host
// (exceptions, a PAC file): a host it reaches directly goes into NO_PROXY,
// and the proxy it names for the others becomes the gateway's. The
// desktop's own exceptions (`ignore_hosts`) are passed on as well.
std::vector<std::pair<std::string, std::string>> GatewayNetworkVariables(
    const provision::NetworkSettings& settings, const std::string& inherited_no_proxy,
    const std::string& inherited_node_options,
    const provision::DesktopProxyLookup& desktop = provision::DesktopProxyFor,
    const std::vector<std::string>& provider_urls = {},
    const std::vector<std::string>& ignore_hosts = {});

// The providers' base addresses kestrune.json names ("baseUrl" of
// models.providers); none when the file is missing or not JSON.
std::vector<std::string> ProviderAddressesOfFile(const std::string& gateway_file);

// The base address of the provider of the primary model kestrune.json names
// ("agents.defaults.model.primary" is "<provider>/<model>"): where the
// gateway sends the chat. Empty when the file names none.
std::string PrimaryProviderAddressOfFile(const std::string& gateway_file);

// The same for the settings in `<data folder>/Config.ini` and this
// program's environment.
std::vector<std::pair<std::string, std::string>> GatewayNetworkVariables(
    const std::string& data_folder);

}  // namespace lumbra::config
