#pragma once
// The pictures of Parlette's status icon, one per state of the assistant,
// drawn when the icon is made into a folder of the program's own: the
// status-icon service loads icons by name from a folder, and the colours
// must say the state at a glance even at 16 pixels.

#include <string>

namespace lumbra::chat {

enum class AssistantState {
    Starting,  // the gateway is being started or has not answered yet
    Running,   // the gateway answers
    Stopped,   // the watcher gave up starting it
    Paused,    // stopped by the user until resumed
    Capped,    // running, but new turns wait: the spending cap is reached
};

// "parlette-running" and so on: the icon's name in the folder.
std::string StateIconName(AssistantState state);

// Writes one PNG per state (`<name>.png`, 64 pixels) into `folder`, creating
// it owner-only; false when a picture could not be written.
bool WriteStateIcons(const std::string& folder);

}  // namespace lumbra::chat
