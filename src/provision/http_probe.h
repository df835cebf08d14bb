#pragma once
// One HEAD request: whether an address answers with status 200 within a
// time limit. The health check of the local gateway rests on it.

#include <string>

namespace lumbra::provision {

// True exactly when the transfer succeeds within `timeout_seconds` and the
// status is 200; any failure, time-out or other status is false. Loopback
// addresses never go through a proxy the environment names.
bool HeadAnswersOk(const std::string& url, long timeout_seconds);

}  // namespace lumbra::provision
