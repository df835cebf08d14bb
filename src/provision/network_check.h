#pragma once
// The network check: one request to each hop the product needs, through the
// user's proxy settings, with how long it took or why it failed. Any answer
// of the server counts as reachable (the check sends no credentials, so a
// store that says 403 was still reached).

#include <chrono>
#include <string>
#include <vector>

#include "provision/network_settings.h"
#include "provision/transfer_fault.h"

namespace lumbra::provision {

struct NetworkHop {
    std::string name;  // what the user reads: "Configuration server"
    std::string url;
};

struct HopResult {
    NetworkHop hop;
    bool reachable = false;
    long status = 0;
    std::chrono::milliseconds took{0};
    TransferFailure failure;      // when not reachable
    bool not_configured = false;  // the hop has no address
};

// One HEAD request (at most `timeout_seconds`), proxied as every request is.
HopResult CheckHop(const NetworkHop& hop, const NetworkSettings& settings,
                   long timeout_seconds = 10);

std::vector<HopResult> CheckHops(const std::vector<NetworkHop>& hops,
                                 const NetworkSettings& settings, long timeout_seconds = 10);

// The report as plain English text, one line per hop, with the proxy
// setting in use, for "Copy report" and the support bundle.
std::string NetworkCheckReport(const std::vector<HopResult>& results,
                               const NetworkSettings& settings);

}  // namespace lumbra::provision
