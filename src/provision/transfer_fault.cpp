/*
 * Turns a finished libcurl transfer into a TransferFailure and a line for the log.
 * ClassifyTransfer tries the causes in a fixed order: the proxy first, then the credentials, then
 * a missing file, then libcurl's own result code. Only for a certificate failure does it open a
 * second connection, through PresentedIssuer, to read who issued the certificate that was
 * presented. PresentedIssuer reads the issuer line of the first certificate and uses NamePart to
 * pick the CN, then the O, then the whole name. DescribeFailure makes a sentence from the result
 * and appends the HTTP status when an answer came.
 */
#include "provision/transfer_fault.h"

#include "provision/curl_handles.h"
#include "provision/network_route.h"

namespace lumbra::provision {
namespace {

// Bounds the whole extra connection that PresentedIssuer makes, so reporting a certificate failure
// waits at most this long for the issuer's name.
constexpr long kIssuerTimeoutSeconds = 15;

// The value of one attribute ("CN", "O") of an issuer line, which OpenSSL
// writes as "C = US, O = Foo, CN = Foo CA" (or with "/" between the parts
// and no blanks).
std::string NamePart(std::string_view name, std::string_view key) {
    // Strips only blanks at both ends; tabs and other whitespace stay.
    const auto trim = [](std::string_view text) {
        while (!text.empty() && text.front() == ' ') {
            text.remove_prefix(1);
        }
        while (!text.empty() && text.back() == ' ') {
            text.remove_suffix(1);
        }
        return text;
    };
    // Walks the parts separated by ',' or '/'. After a trailing separator, begin equals
    // name.size(); that yields one empty part, after which find returns npos and the loop stops.
    std::size_t begin = 0;
    while (begin <= name.size()) {
        const auto end = name.find_first_of(",/", begin);
        const std::string_view part = trim(name.substr(
            begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
        // The key matches by prefix, and then an '=' must follow after any blanks, so key "O" does
        // not take "OU = x": the rest there is "U = x". With "C = US, O = Foo, CN = Foo CA" and
        // key "CN", the part "CN = Foo CA" gives "Foo CA".
        if (part.starts_with(key)) {
            const std::string_view rest = trim(part.substr(key.size()));
            if (rest.starts_with('=')) {
                return std::string(trim(rest.substr(1)));
            }
        }
        if (end == std::string_view::npos) {
            break;
        }
        begin = end + 1;
    }
    // Empty when no part carries the key; the caller treats that as absent and tries the next key.
    return {};
}

// True when the user's settings route this address through a proxy rather than directly.
bool ThroughProxy(const std::string& url, const NetworkSettings& settings) {
    return RouteFor(settings, url).kind == ProxyRoute::Kind::Proxy;
}

}  // namespace

TransferFailure ClassifyTransfer(CURL* handle, CURLcode code, const std::string& url,
                                 const NetworkSettings& settings,
                                 std::string_view store_error_code) {
    // The order of the checks below decides which fault wins. A 407 or a refused CONNECT counts as
    // the proxy's even when libcurl reports another error too, and a 403 goes to the credentials
    // before any result code is looked at.
    TransferFailure failure;
    // The status stays 0 when no answer came, for example when the connection failed.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &failure.status);
    long connect_status = 0;
    // The status of the proxy's answer to CONNECT, or 0 when no tunnel was asked for. Any value
    // from 300 up means the proxy did not open the tunnel.
    curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connect_status);
    if (connect_status >= 300 || failure.status == 407 || code == CURLE_COULDNT_RESOLVE_PROXY ||
        code == CURLE_PROXY || (code == CURLE_COULDNT_CONNECT && ThroughProxy(url, settings))) {
        failure.fault = TransferFault::ProxyRefused;
        return failure;
    }
    // The store's error code counts as refused credentials even when the status is something other
    // than 403.
    if (failure.status == 403 || store_error_code == "SignatureDoesNotMatch" ||
        store_error_code == "InvalidAccessKeyId" || store_error_code == "AccessDenied") {
        failure.fault = TransferFault::CredentialRefused;
        return failure;
    }
    if (failure.status == 404) {
        failure.fault = TransferFault::NotFound;
        return failure;
    }
    // Reached only when no proxy, credential or 404 verdict came first.
    switch (code) {
        case CURLE_OK:
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
            failure.fault = TransferFault::Certificate;
            // Opens a second, unverified connection to read the issuer's name, which can add up to
            // kIssuerTimeoutSeconds to this call.
            failure.issuer = PresentedIssuer(url, settings);
            return failure;
        case CURLE_COULDNT_RESOLVE_HOST:
            failure.fault = TransferFault::NameNotResolved;
            return failure;
        case CURLE_OPERATION_TIMEDOUT:
            failure.fault = TransferFault::Timeout;
            return failure;
        default:
            failure.fault = TransferFault::Other;
            return failure;
    }
    // libcurl succeeded, yet an error status or no status at all still counts as a failure. A 500
    // gives Other with status 500, while a 200 leaves the fault at None.
    if (failure.status >= 400 || failure.status == 0) {
        failure.fault = TransferFault::Other;
    }
    return failure;
}

std::string PresentedIssuer(const std::string& url, const NetworkSettings& settings) {
    const CurlGlobal global;
    CurlEasy handle(curl_easy_init());
    // Only https addresses present a certificate. Any other address, or a setup that failed, gives
    // "".
    if (!global.ok() || !handle || !url.starts_with("https:")) {
        return {};
    }
    CURL* curl = handle.get();
    bool ok = curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L) == CURLE_OK;
    // Verification is off so that the handshake completes even with the certificate that failed
    // it. CONNECT_ONLY stops once the connection is made, so no request is sent.
    ok = ok && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_CERTINFO, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_TIMEOUT, kIssuerTimeoutSeconds) == CURLE_OK;
    // Uses the same route as the failed transfer, so an intercepting proxy presents the same
    // certificate it did then.
    ok = ok && ApplyNetworkRoute(curl, url, settings);
    if (!ok || curl_easy_perform(curl) != CURLE_OK) {
        return {};
    }
    curl_certinfo* info = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CERTINFO, &info) != CURLE_OK || info == nullptr ||
        info->num_of_certs < 1) {
        return {};
    }
    // Only the first certificate of the list is read; its lines have the form "Name:value".
    for (curl_slist* line = info->certinfo[0]; line != nullptr; line = line->next) {
        const std::string_view text(line->data);
        if (!text.starts_with("Issuer:")) {
            continue;
        }
        // Drops the 7 characters of "Issuer:", leaving the name as OpenSSL writes it.
        const std::string_view name = text.substr(7);
        for (const char* key : {"CN", "O"}) {
            if (std::string part = NamePart(name, key); !part.empty()) {
                return part;
            }
        }
        // Neither CN nor O was found, so the whole name is returned.
        return std::string(name);
    }
    return {};
}

// A CredentialRefused with status 403 reads "the server refused the credentials (HTTP status
// 403)". The Certificate sentence never shows the status.
std::string DescribeFailure(const TransferFailure& failure) {
    const std::string status =
        failure.status > 0 ? " (HTTP status " + std::to_string(failure.status) + ")" : "";
    switch (failure.fault) {
        case TransferFault::None:
            return "no failure";
        case TransferFault::CredentialRefused:
            return "the server refused the credentials" + status;
        case TransferFault::NotFound:
            return "the file is not on the server" + status;
        case TransferFault::ProxyRefused:
            return "the proxy refused the request or its login" + status;
        case TransferFault::Certificate:
            return "the server's certificate could not be verified; it was issued by \"" +
                   (failure.issuer.empty() ? std::string("an unknown issuer") : failure.issuer) +
                   "\"; add that certificate authority as the extra certificate authority file "
                   "in the network settings if your network inspects encrypted connections";
        case TransferFault::NameNotResolved:
            return "the server's name could not be resolved";
        case TransferFault::Timeout:
            return "the server did not answer in time";
        // Other leaves the switch and gets the generic sentence below.
        case TransferFault::Other:
            break;
    }
    return "the transfer failed" + status;
}

}  // namespace lumbra::provision
