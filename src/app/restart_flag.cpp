/*
 * Keeps one atomic flag, false at start, which RequestRestart sets and RestartRequested reads; no
 * call here clears it.
 */
#include "app/restart_flag.h"

#include <atomic>

namespace lumbra::app {
namespace {

std::atomic<bool>& Flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

}  // namespace

void RequestRestart() {
    Flag().store(true);
}
bool RestartRequested() {
    return Flag().load();
}

}  // namespace lumbra::app
