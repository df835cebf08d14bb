#pragma once
// "Stop the assistant": unlike Quit, which leaves the gateway running, it
// ends the gateway too. The gateway is ended only once the watcher has
// stopped, or the watcher would start it again at once; so the menu asks
// for it here and the program's end carries it out.

#include <string>

namespace lumbra::chat {

void RequestAssistantStop();
bool AssistantStopRequested();

// Ends the gateway recorded in `data_folder` (the one this user's programs
// started); true when it was running and was ended.
bool StopRecordedGateway(const std::string& data_folder);

}  // namespace lumbra::chat
