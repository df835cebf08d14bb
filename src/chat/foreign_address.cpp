/*
 * Turns an address that was refused in the chat window into one the user's browser may open. Only
 * http and https pass, token query parameters are removed, and anything that still contains the
 * token is refused. The query is filtered parameter by parameter, and the fragment is carried over
 * unchanged.
 */
#include "chat/foreign_address.h"

#include <string_view>

#include "platform/ascii_text.h"

namespace lumbra::chat {
namespace {

bool StartsWithScheme(const std::string& address, std::string_view scheme) {
    return address.size() > scheme.size() &&
           platform::EqualsIgnoreAsciiCase(std::string_view(address).substr(0, scheme.size()),
                                           scheme);
}

// The query without its "token" parameters ("" when none is left).
std::string WithoutToken(std::string_view query) {
    std::string kept;
    std::size_t start = 0;
    // The "<=" lets the loop reach an empty last parameter after a final '&'. Empty parameters are
    // dropped, so "a=1&&b=2" keeps "a=1&b=2".
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) {
            end = query.size();
        }
        const std::string_view parameter = query.substr(start, end - start);
        const std::string_view name = parameter.substr(0, parameter.find('='));
        // The name is percent-decoded first, so "%74oken=x" is removed just as "token=x" is.
        if (!parameter.empty() && platform::PercentDecoded(name) != "token") {
            kept += (kept.empty() ? "" : "&") + std::string(parameter);
        }
        start = end + 1;
    }
    return kept;
}

bool ContainsIgnoringCase(const std::string& text, const std::string& part) {
    return platform::ToLowerAscii(text).find(platform::ToLowerAscii(part)) != std::string::npos;
}

}  // namespace

std::optional<std::string> AddressForSystemBrowser(const std::string& address,
                                                   const std::string& token) {
    if (!StartsWithScheme(address, "http://") && !StartsWithScheme(address, "https://")) {
        return std::nullopt;
    }
    const std::size_t hash = address.find('#');
    const std::string before_fragment = address.substr(0, hash);
    const std::string fragment = hash == std::string::npos ? "" : address.substr(hash);
    const std::size_t question = before_fragment.find('?');
    std::string result = before_fragment.substr(0, question);
    if (question != std::string::npos) {
        const std::string query =
            WithoutToken(std::string_view(before_fragment).substr(question + 1));
        if (!query.empty()) {
            result += "?" + query;
        }
    }
    result += fragment;
    // The fragment is not filtered, so a token in it is caught only here. For example, query
    // "token=abc&x=1" with fragment "#top" becomes "?x=1#top", while a fragment "#abc" with token
    // "abc" refuses the whole address.
    if (!token.empty() && (ContainsIgnoringCase(result, token) ||
                           ContainsIgnoringCase(platform::PercentDecoded(result), token))) {
        return std::nullopt;
    }
    return result;
}

}  // namespace lumbra::chat
