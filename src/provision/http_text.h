#pragma once
// GetStringFromUrl: fetches a short text document (a version page, a JSON
// answer, the change log) and tries several transports in turn, so that the
// text still arrives when one of them is blocked:
//
//   1. libcurl with the HTTP client credentials of the deployment settings,
//      a 5-second connect time-out and, when asked, the two JSON request
//      headers; every received chunk is converted on its own.
//   2. When that gave no text: libcurl again the way a browser library would
//      ask, through the environment's proxy, reading every block of up to
//      4,096 bytes.
//   3. When still empty: the same without any proxy, keeping only the first
//      4,096 bytes.
//   4. When still empty, and only for http addresses: one request over a
//      plain socket, keeping the brace-delimited object of the first 4,095
//      bytes of the answer.
//
// Every attempt checks server certificates and host names and uses the
// address's own scheme and port; no https address is ever asked over plain
// HTTP. An answer of more than kMaxTextAnswerBytes (declared by its
// Content-Length or found while reading) is refused at once, so a wrong or
// hostile server cannot fill the memory, and the later attempts do not ask
// for it again. The call blocks; it never reports an error, it returns empty
// text.
//
// A caller that must not wait long gives limits for the whole call: a time
// that all attempts together may take (connect time-outs included), and a
// stop flag that the transfer checks about once a second.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

#include "app/deployment_settings.h"

namespace lumbra::provision {

// The largest answer taken, in bytes as received: far above any version page,
// configuration answer or change log.
inline constexpr std::size_t kMaxTextAnswerBytes = 4 * 1024 * 1024;

// The answer as UTF-8 text: converted from UTF-8 when `utf8` is set, else
// from the locale's character set. Credentials come from the process's
// deployment settings.
std::string GetStringFromUrl(const std::string& url, bool utf8, bool json_headers);

// The same with the credentials of the given deployment settings.
std::string GetStringFromUrl(const std::string& url, bool utf8, bool json_headers,
                             const app::DeploymentSettings& deployment);

struct TextFetchLimits {
    // The longest the whole call may take; zero: only each attempt's own limits.
    std::chrono::milliseconds total{0};
    // Once it reads true the call gives up and returns empty text.
    const std::atomic<bool>* stop = nullptr;
};

// The same within the given limits.
std::string GetStringFromUrl(const std::string& url, bool utf8, bool json_headers,
                             const app::DeploymentSettings& deployment,
                             const TextFetchLimits& limits);

}  // namespace lumbra::provision
