/*
 * Parses an address with libcurl's URL parser and copies out the parts that UrlParts holds.
 * Anything other than http or https, or an address without a host or a usable port, is refused.
 */
#include "provision/url_parts.h"

#include <cstdlib>

#include "provision/curl_handles.h"

namespace lumbra::provision {
namespace {

// Copies one part out of the parser, and CurlText frees libcurl's allocated text on return. Gives
// nothing when the part is absent, for example when there is no query.
std::optional<std::string> Part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    const CurlText owned(text);
    return std::string(owned.get());
}

}  // namespace

std::optional<UrlParts> SplitUrl(const std::string& url) {
    CurlUrl handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    UrlParts parts;
    const auto scheme = Part(handle.get(), CURLUPART_SCHEME);
    const auto host = Part(handle.get(), CURLUPART_HOST);
    // CURLU_DEFAULT_PORT fills in the scheme's port, so https without a ':' gives 443. The port is
    // asked for again below without the flag.
    const auto port = Part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port || host->empty() || (*scheme != "http" && *scheme != "https")) {
        return std::nullopt;
    }
    parts.scheme = *scheme;
    parts.host = *host;
    // The parser has already checked that the port is digits, so atoi only converts them.
    parts.port = std::atoi(port->c_str());
    // The parser takes ":0" as a port; nothing can be reached there.
    if (parts.port < 1 || parts.port > 65535) {
        return std::nullopt;
    }
    // Without the flag, the port part exists only when the address spells it out.
    parts.explicit_port = Part(handle.get(), CURLUPART_PORT).has_value();
    // An address without a path gets "/", so path_and_query always starts with it.
    parts.path = Part(handle.get(), CURLUPART_PATH).value_or("/");
    parts.path_and_query = parts.path;
    if (const auto query = Part(handle.get(), CURLUPART_QUERY)) {
        parts.path_and_query += "?" + *query;
    }
    return parts;
}

}  // namespace lumbra::provision
