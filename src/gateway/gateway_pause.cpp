#include "gateway/gateway_pause.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/log_file.h"
#include "gateway/gateway_launch.h"
#include "gateway/gateway_record.h"
#include "platform/atomic_file.h"
#include "platform/file_system.h"

namespace lumbra::gateway {
namespace {

// How long a pause waits for the recorded gateway to be gone.
constexpr auto kEndBound = std::chrono::milliseconds(3000);
constexpr auto kEndStep = std::chrono::milliseconds(20);

// The recorded gateway of `data_folder`, also when it is not the folder the
// running program was set up with (the process-wide stop covers only that).
void StopRecordedGateway(const std::string& data_folder) {
    const auto recorded = config::PinRecordedGateway(data_folder);
    if (!recorded || !recorded->Terminate()) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kEndBound;
    while (!recorded->Ended() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kEndStep);
    }
}

}  // namespace

std::string PauseFlagFile(const std::string& data_folder) {
    return std::filesystem::path(config::GatewayRecordFile(data_folder))
        .replace_filename("gateway.paused")
        .string();
}

bool IsPaused(const std::string& data_folder) {
    return !data_folder.empty() && platform::PathExists(PauseFlagFile(data_folder));
}

bool SetPaused(const std::string& data_folder, bool paused) {
    if (data_folder.empty()) {
        return false;
    }
    const std::string flag = PauseFlagFile(data_folder);
    if (!paused) {
        if (::unlink(flag.c_str()) != 0 && errno != ENOENT) {
            return false;
        }
        app::LogLine("The assistant was resumed");
        return true;
    }
    if (!platform::CreateFolders(std::filesystem::path(flag).parent_path().string(), 0700) ||
        !platform::ReplaceFileContents(flag, "paused\n", 0600, platform::ExistingMode::Replace)) {
        return false;
    }
    app::LogLine("The assistant was paused; the gateway is stopped");
    config::KillProcessesByName(config::kGatewayProcessName);
    StopRecordedGateway(data_folder);
    return true;
}

}  // namespace lumbra::gateway
