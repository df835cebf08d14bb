#include "ui/input_hold.h"

#include <gtk/gtk.h>

#include <memory>

namespace lumbra::ui {
namespace {

constexpr guint kAskEveryMs = 20;

struct LoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

// A grab on a widget that is never drawn sends every input event of the
// program to it, where nothing handles them; GTK also drops a window
// manager's close request for any window but the grab's own.
class InputGrab {
  public:
    InputGrab() : sink_(gtk_invisible_new()) {
        gtk_widget_show(sink_);
        gtk_grab_add(sink_);
    }
    InputGrab(const InputGrab&) = delete;
    InputGrab& operator=(const InputGrab&) = delete;
    ~InputGrab() {
        gtk_grab_remove(sink_);
        gtk_widget_destroy(sink_);
    }

  private:
    GtkWidget* sink_;
};

struct Waiting {
    const std::function<bool()>* done;
    GMainLoop* loop;
};

}  // namespace

void WaitWithInputHeld(const std::function<bool()>& done) {
    if (done()) {
        return;
    }
    const InputGrab grab;
    const std::unique_ptr<GMainLoop, LoopUnref> loop(g_main_loop_new(nullptr, FALSE));
    Waiting waiting{&done, loop.get()};
    // Only the timer quits the loop, and it removes itself when it does.
    g_timeout_add(
        kAskEveryMs,
        [](gpointer data) -> gboolean {
            auto* state = static_cast<Waiting*>(data);
            if (!(*state->done)()) {
                return G_SOURCE_CONTINUE;
            }
            g_main_loop_quit(state->loop);
            return G_SOURCE_REMOVE;
        },
        &waiting);
    g_main_loop_run(loop.get());
}

}  // namespace lumbra::ui
