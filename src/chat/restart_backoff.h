#pragma once
// When the watcher starts the gateway again. A gateway that fails at once
// (a broken configuration, a port held by another program) would otherwise be
// started every few seconds for as long as the chat window is open, with
// nothing shown but a page that says the gateway does not answer. Each start
// that is not followed by an answer makes the pause before the next one
// twice as long; after a few such starts within a short time the watcher
// gives up until the user asks it to try again. An answer from the gateway
// forgives everything before it.

#include <chrono>
#include <deque>

namespace lumbra::chat {

struct RestartPolicy {
    // The pause after the first start that brought no answer; doubled after
    // each further one, up to `longest_pause`.
    std::chrono::milliseconds first_pause{1000};
    std::chrono::milliseconds longest_pause{30000};
    // This many starts without an answer, all within `window`, and the
    // watcher gives up.
    int attempts = 5;
    std::chrono::milliseconds window{180000};
};

class RestartBackoff {
  public:
    using Clock = std::chrono::steady_clock;

    explicit RestartBackoff(RestartPolicy policy = {}) : policy_(policy) {}

    // A start was made at `now` (whether or not the process came up).
    // Returns the pause before the gateway may be started again.
    std::chrono::milliseconds Started(Clock::time_point now);
    // The gateway answered: earlier starts no longer count.
    void Answered() { starts_.clear(); }
    // Enough starts without an answer within the window to stop trying.
    bool GivenUp() const { return static_cast<int>(starts_.size()) >= policy_.attempts; }
    // The user asks to try again: as after an answer.
    void Reset() { starts_.clear(); }

  private:
    RestartPolicy policy_;
    std::deque<Clock::time_point> starts_;
};

}  // namespace lumbra::chat
