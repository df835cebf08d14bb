#pragma once
// Which server certificates the chat window accepts although they fail
// verification: only those of the gateway on this machine, that is of a
// loopback host on the gateway's port. Every other host or port keeps the
// browser's verdict, so a page that leads elsewhere cannot be intercepted.

#include <cstdint>
#include <optional>
#include <string_view>

#include "web/webview2/api/com_support.h"

namespace lumbra::chat {

// "localhost", an IPv4 address of 127.0.0.0/8, "::1" (also in brackets, as
// in an address) or an IPv4-mapped loopback address. Letter case does not
// count; a name is never resolved.
bool IsLoopbackHost(std::string_view host);

// The host of an address, as the browser reports it; empty when there is
// none.
std::string HostOfUri(std::string_view uri);

// The port of an address: the one it names, else the scheme's own (80 for
// http, 443 for https); nothing when there is neither or it is no port.
std::optional<std::uint16_t> PortOfUri(std::string_view uri);

// The browser's certificate-error handler: allows the certificate of a
// loopback host on the gateway's port, refuses every other one.
class CertificateErrorHandler final
    : public webview2::ComObject<
          CertificateErrorHandler,
          webview2::ICoreWebView2ServerCertificateErrorDetectedEventHandler> {
  public:
    explicit CertificateErrorHandler(std::uint16_t gateway_port) : gateway_port_(gateway_port) {}

    webview2::HRESULT Invoke(
        webview2::ICoreWebView2* sender,
        webview2::ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) override;

  private:
    std::uint16_t gateway_port_;
};

}  // namespace lumbra::chat
