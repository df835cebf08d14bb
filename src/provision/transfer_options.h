#pragma once
// What every transfer of the product shares, set in one place: only http and
// https, certificates and host names verified, no signals from libcurl, and a
// transfer that receives nothing at all for a minute gives up (there is no
// overall time limit, but a silent server must not hold a thread for ever).

#include <curl/curl.h>

#include <string>

namespace lumbra::provision {

inline constexpr long kStallSeconds = 60;

enum class Redirects { Refuse, Follow };

// With Redirects::Follow, redirects are followed (at most ten) and may lead
// from http to https, never from https to http. The user's network settings
// (proxy, certificate authorities) apply to `url`. False when an option
// could not be set.
bool ApplyTransferSafety(CURL* handle, const std::string& url, Redirects redirects);

}  // namespace lumbra::provision
