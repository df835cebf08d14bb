/*
 * Holds one process-wide stop request, which the menu sets and the program's end reads, and ends
 * the gateway recorded in the data folder.
 */
#include "chat/assistant_stop.h"

#include <atomic>

#include "gateway/gateway_record.h"

namespace lumbra::chat {
namespace {

std::atomic<bool>& Flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

}  // namespace

void RequestAssistantStop() {
    Flag().store(true);
}

bool AssistantStopRequested() {
    return Flag().load();
}

bool StopRecordedGateway(const std::string& data_folder) {
    const auto gateway = config::PinRecordedGateway(data_folder);
    return gateway && gateway->Terminate();
}

}  // namespace lumbra::chat
