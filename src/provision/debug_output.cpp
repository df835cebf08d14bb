/*
 * Writes diagnostic text to standard error, flushing after each piece so it shows at once; a
 * caller's own sink replaces this.
 */
#include "provision/debug_output.h"

#include <cstdio>

namespace lumbra::provision {

void WriteDebugOutput(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

DebugSink DebugSinkOrDefault(DebugSink sink) {
    if (sink) {
        return sink;
    }
    return [](std::string_view text) { WriteDebugOutput(text); };
}

}  // namespace lumbra::provision
