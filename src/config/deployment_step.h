#pragma once
// One line in the log for each step of a deployment: which step, how it
// ended and how long it took, so a support reader sees where a deployment
// stopped and what was slow. Outcomes are fixed words chosen by the code,
// never values the user typed, so no key or token reaches the log.

#include <chrono>
#include <string>
#include <string_view>

namespace lumbra::config {

class DeploymentStep {
  public:
    explicit DeploymentStep(std::string_view name);
    // A step that was not ended is logged as "failed": every early return
    // of a step is a failure.
    ~DeploymentStep();
    DeploymentStep(const DeploymentStep&) = delete;
    DeploymentStep& operator=(const DeploymentStep&) = delete;

    // Logs the step with `outcome` and the time since it began; once.
    void End(std::string_view outcome);

  private:
    std::string name_;
    bool ended_ = false;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace lumbra::config
