#pragma once
// The user's pause of the assistant: while it holds, neither program starts
// the gateway on its own. Parlette's watcher leaves a paused gateway down,
// and Corvane asks before a deployment or a repair starts it
// (paused_start_question.h).
//
// The pause is a file beside the gateway record: "<data folder>/.kestrune/
// gateway.paused", owner-only. A file, rather than a setting of one program,
// so that both programs and every run of them see the same pause, and it
// outlasts a restart of either.

#include <string>

namespace lumbra::gateway {

// "<data folder>/.kestrune/gateway.paused".
std::string PauseFlagFile(const std::string& data_folder);

// True while the pause holds. An empty data folder is never paused.
bool IsPaused(const std::string& data_folder);

// Pausing writes the flag first, so that a watcher that sees the gateway
// end does not start it again, then stops the gateway the way a deployment
// does (the recorded gateway wherever it runs, and the bundle's processes),
// and returns once it has gone. Resuming only removes the flag: the watcher
// of a running Parlette starts the gateway at its next look. False when the
// flag could not be written or removed.
bool SetPaused(const std::string& data_folder, bool paused);

}  // namespace lumbra::gateway
