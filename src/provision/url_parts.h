#pragma once
// Splits an http or https address into the parts the transfers need.

#include <optional>
#include <string>

namespace lumbra::provision {

struct UrlParts {
    std::string scheme;  // "http" or "https", lower case
    std::string host;    // without the port; IPv6 addresses keep their brackets
    int port = 0;        // the address's own port, else the scheme's default
    bool explicit_port = false;
    std::string path;            // "/" when the address has none
    std::string path_and_query;  // the path, then "?" and the query when there is one
};

// Nothing when the address is not a well-formed http or https address.
std::optional<UrlParts> SplitUrl(const std::string& url);

}  // namespace lumbra::provision
