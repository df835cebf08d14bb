#pragma once
// The accessibility bus of the test process and a reader of what assistive
// technologies see through it.
//
// The binary runs inside a D-Bus session of its own (ctest starts it under
// dbus-run-session). Before the first test, and so before the toolkit starts,
// the session's accessibility bus launcher is started; the toolkit's bridge
// then registers every window of the process there. The tree is read by a
// real AT-SPI client (read_tree.py over Debian's pyatspi) while the test
// keeps the UI thread answering its questions.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lumbra::test {

// One object of the tree as the reader printed it.
struct AccessibleNode {
    int depth = 0;
    std::string role;  // "push button", "check box", "dialog", "alert", ...
    std::string name;
    std::string description;
    std::string states;  // "showing,focused,sensitive,..."
    std::string value;   // a progress bar's value
    int x = -1;          // on the screen
    int y = -1;
    std::string attributes;  // live-region and ARIA role attributes

    bool Has(std::string_view state) const;
};

class AtSpiSession : public ::testing::Environment {
  public:
    void SetUp() override;
    void TearDown() override;

  private:
    void Watch();  // ends a test stuck past its limit, naming what it waits for
    int launcher_pid_ = 0;
    std::thread watchdog_;
    std::mutex stop_mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
};

// The objects of every window of the given processes (this process when
// none is named), in reading order of the tree. The UI thread is pumped
// meanwhile; empty when the reader fails within `max_ms`.
std::vector<AccessibleNode> ReadAccessibleTree(std::vector<int> pids = {}, int max_ms = 20000);

// False once a reader timed out: the bus is taken as not answering, and
// every later read fails at once.
bool AccessibilityBusAnswers();

// Real key presses through the X server's test extension (xdotool), after
// giving the keyboard focus to `gtk_window`'s X window. `keys` are xdotool's
// key names ("Escape", "Tab", "shift+Tab"). The UI thread is pumped until
// xdotool is done.
void TypeKeys(void* gtk_window, const std::vector<std::string>& keys);

// A screen reader's ear on the bus, for at most `seconds`: one of the
// listening scripts beside this file (listen_live.py: what live regions
// announce; listen_focus.py: every object that gains the focus). The
// constructor returns once it listens, Heard once the time is over (the UI
// thread is pumped meanwhile) with one line per event heard.
class BusListener {
  public:
    BusListener(const char* script, double seconds);
    ~BusListener();
    BusListener(const BusListener&) = delete;
    BusListener& operator=(const BusListener&) = delete;
    bool listening() const { return listening_; }
    std::vector<std::string> Heard();

  private:
    static void OnExit(int pid, int status, void* listener);
    void Drain();
    int pid_ = 0;
    unsigned watch_ = 0;
    int out_ = -1;
    bool done_ = false;
    bool listening_ = false;
    int status_ = 0;
    std::string output_;
    double seconds_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

class LiveRegionListener : public BusListener {
  public:
    explicit LiveRegionListener(double seconds) : BusListener("listen_live.py", seconds) {}
};

class FocusListener : public BusListener {
  public:
    explicit FocusListener(double seconds) : BusListener("listen_focus.py", seconds) {}
};

// With LUMBRA_SHOTS naming a folder, saves a PNG of a rectangle of the
// screen there under `name` (pictures of the product at this text size);
// the whole screen when `gtk_window` is null.
void SaveShot(const std::string& name, void* gtk_window);

// Real key presses sent to whichever window has the keyboard focus.
void TypeKeysToFocus(const std::vector<std::string>& keys);

// A name a reader can say: not empty and not a lone symbol drawn for the eye
// (the title bars' "✕", "☰", ...).
bool Sayable(const std::string& name);

// The controls a user meets: buttons, check boxes, entries, progress bars...
bool IsControlRole(std::string_view role);

}  // namespace lumbra::test
