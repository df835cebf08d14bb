#pragma once
// Which server certificates the chat window accepts although they fail
// verification: only those of the gateway on this machine, that is of a
// loopback host. Every other host keeps the browser's verdict, so a page
// that leads elsewhere cannot be intercepted.

#include <string_view>

#include "ui/webview2/com_support.h"

namespace lumbra::chat {

// "localhost", an IPv4 address of 127.0.0.0/8, "::1" (also in brackets, as
// in an address) or an IPv4-mapped loopback address. Letter case does not
// count; a name is never resolved.
bool IsLoopbackHost(std::string_view host);

// The host of an address, as the browser reports it; empty when there is
// none.
std::string HostOfUri(std::string_view uri);

// The browser's certificate-error handler: allows the certificate of a
// loopback host, refuses every other one.
class CertificateErrorHandler final
    : public webview2::ComObject<
          CertificateErrorHandler,
          webview2::ICoreWebView2ServerCertificateErrorDetectedEventHandler> {
  public:
    webview2::HRESULT Invoke(
        webview2::ICoreWebView2* sender,
        webview2::ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) override;
};

}  // namespace lumbra::chat
