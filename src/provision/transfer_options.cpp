/*
 * Sets on one libcurl handle the options that every transfer shares, then passes the handle to
 * ApplyNetworkRoute with the current network settings. Each setopt runs only while all the ones
 * before it succeeded, so the result is false as soon as one option is refused.
 */
#include "provision/transfer_options.h"

#include "provision/network_route.h"

namespace lumbra::provision {

bool ApplyTransferSafety(CURL* handle, const std::string& url, Redirects redirects) {
    const bool https = url.starts_with("https:");
    bool ok = curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // Together with LOW_SPEED_TIME: fewer than 1 byte per second for kStallSeconds aborts the
    // transfer.
    ok = ok && curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds) == CURLE_OK;
    if (redirects == Redirects::Follow) {
        ok = ok && curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
        ok = ok && curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L) == CURLE_OK;
        // Decided by the first address: after an https start only https targets are allowed, and
        // from http both are.
        ok = ok && curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR,
                                    https ? "https" : "http,https") == CURLE_OK;
    }
    return ok && ApplyNetworkRoute(handle, url, CurrentNetworkSettings());
}

}  // namespace lumbra::provision
