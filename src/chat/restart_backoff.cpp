/*
 * Gives the pause before the next gateway start: starts older than the window are dropped, then
 * the first pause doubles once per earlier start still counted.
 */
#include "chat/restart_backoff.h"

#include <algorithm>

namespace lumbra::chat {

std::chrono::milliseconds RestartBackoff::Started(Clock::time_point now) {
    while (!starts_.empty() && now - starts_.front() > policy_.window) {
        starts_.pop_front();
    }
    starts_.push_back(now);
    std::chrono::milliseconds pause = policy_.first_pause;
    // With the defaults, a third start inside the window gives 1000, then 2000, then 4000 ms.
    for (std::size_t i = 1; i < starts_.size() && pause < policy_.longest_pause; ++i) {
        pause *= 2;
    }
    return std::min(pause, policy_.longest_pause);
}

}  // namespace lumbra::chat
