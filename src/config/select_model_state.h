#pragma once
// Shared state of the select-model flow beyond the catalog store.

#include <mutex>
#include <string>

namespace lumbra::config {

class SelectModelState {
  public:
    // The agent template file chosen on the page for the next selection.
    std::string requested_agent() const {
        std::lock_guard lock(mutex_);
        return requested_agent_;
    }
    void set_requested_agent(std::string file) {
        std::lock_guard lock(mutex_);
        requested_agent_ = std::move(file);
    }

  private:
    mutable std::mutex mutex_;
    std::string requested_agent_;
};

SelectModelState& SelectState();

}  // namespace lumbra::config
