#include "ui/message_loop.h"

#include <gdk/gdk.h>
#include <glib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "ui/ui_thread.h"

namespace lumbra::ui {
namespace {

// UI thread only.
struct LoopState {
    std::vector<GMainLoop*> running;  // the main loop and the nested ones, innermost last
    bool quit_requested = false;      // until the main loop has seen it
    int exit_code = 0;
};

LoopState& State() {
    static LoopState state;
    return state;
}

struct LoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

// Runs the loop while it is recorded as running, so a quit reaches it.
void RunRecorded(LoopState& state, GMainLoop* loop) {
    state.running.push_back(loop);
    g_main_loop_run(loop);
    state.running.erase(std::find(state.running.begin(), state.running.end(), loop));
}

}  // namespace

int RunMessageLoop() {
    LoopState& state = State();
    if (!state.quit_requested) {
        const std::unique_ptr<GMainLoop, LoopUnref> loop(g_main_loop_new(nullptr, FALSE));
        RunRecorded(state, loop.get());
    }
    state.quit_requested = false;  // consumed by the main loop
    // Windows closed on the way out leave the screen now, even when the end
    // of the run still takes a moment.
    if (GdkDisplay* display = gdk_display_get_default()) {
        gdk_display_flush(display);
    }
    return state.exit_code;
}

void PostQuitMessage(int exit_code) {
    Dispatch([exit_code] {
        LoopState& state = State();
        state.exit_code = exit_code;
        state.quit_requested = true;
        // Quitting an outer loop takes effect once the inner ones return.
        for (GMainLoop* loop : state.running) {
            g_main_loop_quit(loop);
        }
    });
}

bool RunNestedLoop(GMainLoop* loop) {
    LoopState& state = State();
    if (!state.quit_requested) {
        RunRecorded(state, loop);
    }
    return state.quit_requested;
}

}  // namespace lumbra::ui
