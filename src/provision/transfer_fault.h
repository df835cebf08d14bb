#pragma once
// Why a transfer failed, in the terms a user can act on: the store refused
// the credentials (not "file missing"), the proxy refused or wants a login,
// the certificate did not verify (naming who issued the one presented), the
// name did not resolve, or the server did not answer in time.

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "provision/network_settings.h"

namespace lumbra::provision {

enum class TransferFault {
    None,
    CredentialRefused,  // 403, or the store's SignatureDoesNotMatch / InvalidAccessKeyId
    NotFound,           // 404
    ProxyRefused,       // the proxy refused the connection, the login or the target
    Certificate,        // the server's certificate did not verify
    NameNotResolved,
    Timeout,
    Other,
};

struct TransferFailure {
    TransferFault fault = TransferFault::None;
    long status = 0;     // the answer's HTTP status, when one came
    std::string issuer;  // Certificate: who issued the certificate presented
};

// The failure of a finished transfer from libcurl's result, the answer's
// status and, for the store, the error code of its answer ("" when none was
// read). `url` and `settings` name the route, so that an unreachable proxy
// counts as the proxy's fault; a certificate failure is followed by
// PresentedIssuer.
TransferFailure ClassifyTransfer(CURL* handle, CURLcode code, const std::string& url,
                                 const NetworkSettings& settings,
                                 std::string_view store_error_code = {});

// Who issued the certificate the server (or an intercepting proxy) presents
// for `url`, through the same route: the issuer's common name, else its
// organisation, else its whole name; "" when none could be read. The
// connection is made without verification only to read that name: nothing
// is sent over it.
std::string PresentedIssuer(const std::string& url, const NetworkSettings& settings);

// The failure as one line for the log.
std::string DescribeFailure(const TransferFailure& failure);

}  // namespace lumbra::provision
