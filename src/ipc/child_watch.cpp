/*
 * Registers a GLib child watch for each child id above 0; its callback passes the pid to
 * g_spawn_close_pid when the child ends.
 */
#include "ipc/child_watch.h"

#include <glib.h>

namespace lumbra::ui {
namespace {

void Reaped(GPid child, gint, gpointer) {
    g_spawn_close_pid(child);
}

}  // namespace

void ReapChildWhenEnded(pid_t child) {
    if (child > 0) {
        g_child_watch_add(child, &Reaped, nullptr);
    }
}

}  // namespace lumbra::ui
