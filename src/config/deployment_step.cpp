/*
 * Times one named deployment step from construction and logs it once, with an outcome and its
 * elapsed milliseconds; the destructor supplies "failed" when End was never called.
 */
#include "config/deployment_step.h"

#include "app/log_file.h"

namespace lumbra::config {

DeploymentStep::DeploymentStep(std::string_view name)
    : name_(name), start_(std::chrono::steady_clock::now()) {}

DeploymentStep::~DeploymentStep() {
    End("failed");
}

void DeploymentStep::End(std::string_view outcome) {
    if (ended_) {
        return;
    }
    // Set before logging, so any later End or the destructor logs nothing more.
    ended_ = true;
    const std::string text(outcome);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start_);
    app::LogLine("Deployment: %s: %s (%lld ms)", name_.c_str(), text.c_str(),
                 static_cast<long long>(elapsed.count()));
}

}  // namespace lumbra::config
