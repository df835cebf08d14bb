/*
 * Probes each network hop with a HEAD request made with the same transfer safety and proxy route
 * as real transfers, and builds a text report from the results. CheckHop returns early for a hop
 * without an address or a handle that cannot be set up. Otherwise it times the request and either
 * marks the hop reachable or keeps the failure that ClassifyTransfer gives. CheckHops checks the
 * hops one after another, in the order given.
 */
#include "provision/network_check.h"

#include "provision/curl_handles.h"
#include "provision/network_route.h"
#include "provision/transfer_options.h"

namespace lumbra::provision {

HopResult CheckHop(const NetworkHop& hop, const NetworkSettings& settings, long timeout_seconds) {
    HopResult result;
    result.hop = hop;
    if (hop.url.empty()) {
        // An empty address is reported as not configured rather than as a failure.
        result.not_configured = true;
        return result;
    }
    const CurlGlobal global;
    CurlEasy handle(curl_easy_init());
    // Setup problems, like a failing option below, are reported as TransferFault::Other and no
    // request is sent.
    if (!global.ok() || !handle) {
        result.failure.fault = TransferFault::Other;
        return result;
    }
    CURL* curl = handle.get();
    bool ok = curl_easy_setopt(curl, CURLOPT_URL, hop.url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_NOBODY, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds) == CURLE_OK;
    ok = ok && ApplyTransferSafety(curl, hop.url, Redirects::Refuse);
    // The settings being checked, which may not be the stored ones yet.
    ok = ok && ApplyNetworkRoute(curl, hop.url, settings);
    if (!ok) {
        result.failure.fault = TransferFault::Other;
        return result;
    }
    const auto start = std::chrono::steady_clock::now();
    const CURLcode code = curl_easy_perform(curl);
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    long connect_status = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connect_status);
    // Any HTTP status counts except 407, as long as any proxy CONNECT answered below 300: a
    // store's 403 is reachable, while a proxy's 407 or a tunnel refused with 403 is not.
    if (code == CURLE_OK && result.status > 0 && result.status != 407 &&
        (connect_status == 0 || connect_status < 300)) {
        result.reachable = true;
        return result;
    }
    result.failure = ClassifyTransfer(curl, code, hop.url, settings);
    // A failed request that is classified as None is still shown as a failure.
    if (result.failure.fault == TransferFault::None) {
        result.failure.fault = TransferFault::Other;
    }
    return result;
}

std::vector<HopResult> CheckHops(const std::vector<NetworkHop>& hops,
                                 const NetworkSettings& settings, long timeout_seconds) {
    std::vector<HopResult> results;
    results.reserve(hops.size());
    for (const NetworkHop& hop : hops) {
        results.push_back(CheckHop(hop, settings, timeout_seconds));
    }
    return results;
}

std::string NetworkCheckReport(const std::vector<HopResult>& results,
                               const NetworkSettings& settings) {
    // Only whether a proxy login is set goes into the report; the user name and password are left
    // out.
    std::string report = std::string("Proxy: ") + ProxyModeName(settings.mode);
    if (settings.mode == ProxyMode::Manual) {
        report += " " + settings.proxy_address;
        if (!settings.proxy_user.empty()) {
            report += " (with a login)";
        }
    }
    report += "\nExtra certificate authority file: " +
              (settings.extra_ca_file.empty() ? std::string("none") : settings.extra_ca_file) +
              "\n";
    for (const HopResult& result : results) {
        report += result.hop.name + " (" + result.hop.url + "): ";
        if (result.not_configured) {
            report += "no address set\n";
        } else if (result.reachable) {
            // The time is whole milliseconds from just before the request until it returned.
            report += "reachable, " + std::to_string(result.took.count()) + " ms\n";
        } else {
            report += "failed: " + DescribeFailure(result.failure) + "\n";
        }
    }
    return report;
}

}  // namespace lumbra::provision
