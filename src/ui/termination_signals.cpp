/*
 * Watches SIGTERM and SIGINT as GLib sources of the default main context and, on each one, posts
 * WM_CLOSE to the window of the main window class or, when none is found, the quit message. The
 * sources pass the object as data, so they are removed in the destructor.
 */
#include "ui/termination_signals.h"

#include <glib-unix.h>

#include <csignal>

#include "ui/message_loop.h"
#include "ui/window_registry.h"

namespace lumbra::ui {

TerminationSignals::TerminationSignals(std::string main_window_class)
    : main_window_class_(std::move(main_window_class)) {
    // A source id of 0 means the source was not added; the destructor skips such ids.
    term_source_ = g_unix_signal_add(SIGTERM, &TerminationSignals::OnSignal, this);
    interrupt_source_ = g_unix_signal_add(SIGINT, &TerminationSignals::OnSignal, this);
}

TerminationSignals::~TerminationSignals() {
    for (const unsigned source : {term_source_, interrupt_source_}) {
        if (source != 0) {
            g_source_remove(source);
        }
    }
}

// Runs from the main loop and not in a signal handler, so posting messages here is allowed.
int TerminationSignals::OnSignal(void* data) {
    const auto* self = static_cast<const TerminationSignals*>(data);
    if (const WindowHandle window = FindWindow(self->main_window_class_); window != 0) {
        PostMessage(window, WM_CLOSE);
    } else {
        PostQuitMessage(0);
    }
    return G_SOURCE_CONTINUE;  // a second signal asks again
}

}  // namespace lumbra::ui
