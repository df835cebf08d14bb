#include "ui/message_loop.h"

#include <glib.h>

#include <memory>

#include "ui/ui_thread.h"

namespace lumbra::ui {
namespace {

struct LoopState {
    GMainLoop* loop = nullptr;  // the running main loop, UI thread only
    bool quit_requested = false;
    int exit_code = 0;
};

LoopState& State() {
    static LoopState state;
    return state;
}

struct LoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

}  // namespace

int RunMessageLoop() {
    LoopState& state = State();
    if (state.quit_requested) {  // the quit came before the loop started
        state.quit_requested = false;
        return state.exit_code;
    }
    const std::unique_ptr<GMainLoop, LoopUnref> loop(g_main_loop_new(nullptr, FALSE));
    state.loop = loop.get();
    g_main_loop_run(loop.get());
    state.loop = nullptr;
    state.quit_requested = false;
    return state.exit_code;
}

void PostQuitMessage(int exit_code) {
    Dispatch([exit_code] {
        LoopState& state = State();
        state.exit_code = exit_code;
        if (state.loop != nullptr) {
            g_main_loop_quit(state.loop);
        } else {
            state.quit_requested = true;
        }
    });
}

}  // namespace lumbra::ui
