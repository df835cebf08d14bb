#pragma once
// SIGTERM and SIGINT (a logout, `kill`, Ctrl+C in a terminal) close the
// program the way its user would: the main window gets WM_CLOSE and the run
// ends through its normal end, with exit code 0 and the single-instance
// socket removed. Without a main window (a start-up message is open) the
// quit message ends the run instead.
//
// The signals are taken on the GLib main loop of the UI thread, so nothing
// runs inside a signal handler; they are seen while any loop of the UI
// thread runs, nested modal loops included.

#include <string>

namespace lumbra::ui {

class TerminationSignals {
  public:
    // From now until the object is destroyed; UI thread only.
    explicit TerminationSignals(std::string main_window_class);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

  private:
    static int OnSignal(void* data);
    std::string main_window_class_;
    unsigned term_source_ = 0;
    unsigned interrupt_source_ = 0;
};

}  // namespace lumbra::ui
