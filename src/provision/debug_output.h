#pragma once
// The debugger output channel: short diagnostic lines that are not meant for
// the log file. A Linux program's counterpart of the debugger stream is its
// standard error. Callers that want to see the lines (tests, for example)
// pass their own sink instead.

#include <functional>
#include <string_view>

namespace lumbra::provision {

// Receives one piece of diagnostic text, usually a line ending in "\n".
// Never hand a secret to a sink.
using DebugSink = std::function<void(std::string_view text)>;

// Writes the text to standard error.
void WriteDebugOutput(std::string_view text);

// The sink itself, or WriteDebugOutput when it is empty.
DebugSink DebugSinkOrDefault(DebugSink sink);

}  // namespace lumbra::provision
