#pragma once
// Corvane's deployment and repair start the gateway; a pause the user chose
// in Parlette must not be lifted behind the user's back, so they ask first.

#include <string>

#include "ui/messages.h"

namespace lumbra::gateway {

// True when the gateway may be started now: it is not paused, or the user
// answered Yes to "The assistant is paused. Start it now?" (No is the
// default), which lifts the pause. A question that could not be shown
// counts as No. May be called from a worker thread: the question is shown
// on the user-interface thread, over `owner`.
bool MayStartGateway(const std::string& data_folder, ui::WindowHandle owner);

}  // namespace lumbra::gateway
