/*
 * An atomic flag carries the stop request between the dialog and the extraction, across threads.
 */
#include "provision/extraction_stop.h"

#include <atomic>

namespace lumbra::provision {
namespace {

std::atomic<bool> g_stop{false};

}  // namespace

void SetExtractionStop(bool stop) {
    g_stop.store(stop);
}
bool ExtractionStopRequested() {
    return g_stop.load();
}

}  // namespace lumbra::provision
