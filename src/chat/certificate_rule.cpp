/*
 * Decides, from the request's address alone, whether the chat window allows a certificate that
 * failed verification. The host must be loopback in its literal form, and the port, whether
 * written or implied by the scheme, must equal the gateway's. HostOfUri and PortOfUri split the
 * authority in the same way: both drop user information and handle bracketed IPv6. Invoke combines
 * them with IsLoopbackHost.
 */
#include "chat/certificate_rule.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <string>

#include "platform/ascii_text.h"

namespace lumbra::chat {
namespace {

using namespace lumbra::webview2;

bool IsLoopbackIpv4(const std::string& text) {
    in_addr address{};
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1 &&
           (ntohl(address.s_addr) >> 24) == 127;
}

bool IsLoopbackIpv6(const std::string& text) {
    in6_addr address{};
    if (::inet_pton(AF_INET6, text.c_str(), &address) != 1) {
        return false;
    }
    // This test covers only ::1. In the IPv4-mapped form, the last four bytes hold the IPv4
    // address, so byte 12 is its first octet.
    if (IN6_IS_ADDR_LOOPBACK(&address)) {
        return true;
    }
    // ::ffff:127.x.y.z
    return IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
    if (platform::EqualsIgnoreAsciiCase(host, "localhost")) {
        return true;
    }
    std::string text(host);
    // A bracketed host can only be IPv6, so "[::1]" is checked as "::1".
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        return IsLoopbackIpv6(text.substr(1, text.size() - 2));
    }
    // inet_pton reads a C string, so text after an embedded NUL would go unchecked. Such hosts are
    // refused.
    if (text.find('\0') != std::string::npos) {
        return false;
    }
    return IsLoopbackIpv4(text) || IsLoopbackIpv6(text);
}

std::string HostOfUri(std::string_view uri) {
    const auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos) {
        return {};
    }
    std::string_view rest = uri.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        rest = rest.substr(at + 1);  // user information is no part of the host
    }
    // The brackets stay on, as IsLoopbackHost expects them. An unclosed bracket gives an empty
    // host, which IsLoopbackHost rejects.
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        return close == std::string_view::npos ? std::string()
                                               : std::string(rest.substr(0, close + 1));
    }
    // Without brackets, the host ends at the first colon: "localhost:8443" gives "localhost".
    return std::string(rest.substr(0, rest.find(':')));
}

std::optional<std::uint16_t> PortOfUri(std::string_view uri) {
    const auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view scheme = uri.substr(0, scheme_end);
    std::string_view rest = uri.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        rest = rest.substr(at + 1);
    }
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        // After "[::1]", rest is whatever follows the bracket, such as ":8443", or nothing. An
        // unclosed bracket gives nothing.
        rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);
    } else if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        rest = rest.substr(colon);
    } else {
        rest = {};
    }
    // When no port is written, only http and https have a default.
    if (rest.empty()) {
        if (platform::EqualsIgnoreAsciiCase(scheme, "https")) {
            return 443;
        }
        if (platform::EqualsIgnoreAsciiCase(scheme, "http")) {
            return 80;
        }
        return std::nullopt;
    }
    // Anything after the bracket other than a colon, or a bare colon, is no port.
    if (rest.front() != ':' || rest.size() == 1) {
        return std::nullopt;
    }
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), port);
    // from_chars refuses signs, trailing text and values over 65535, so ":70000" and ":80x" both
    // fail. Port 0 is refused as well.
    if (error != std::errc() || end != rest.data() + rest.size() || port == 0) {
        return std::nullopt;
    }
    return port;
}

HRESULT CertificateErrorHandler::Invoke(
    ICoreWebView2*, ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
    if (args == nullptr) {
        return E_POINTER;
    }
    ComPtr<ICoreWebView2Deferral> deferral;
    // The deferral is taken before the decision and completed after put_Action. A failed
    // GetDeferral leaves it empty, and the action is still set.
    args->GetDeferral(deferral.Put());
    CoTaskString uri;
    bool gateway = false;
    // If the address cannot be read, gateway stays false and the certificate is refused.
    if (Succeeded(args->get_RequestUri(uri.Put()))) {
        const std::string text = uri.Utf8();
        // A nullopt port never equals gateway_port_, so an unknown scheme with no written port is
        // refused.
        gateway = IsLoopbackHost(HostOfUri(text)) && PortOfUri(text) == gateway_port_;
    }
    args->put_Action(gateway ? COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW
                             : COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL);
    if (deferral) {
        deferral->Complete();
    }
    return S_OK;
}

}  // namespace lumbra::chat
