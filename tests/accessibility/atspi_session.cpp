/*
 * Test support for the accessibility tests: it starts an accessibility bus launcher in the test's
 * own session bus, runs helper programs (a tree reader, xdotool, a bus listener script, a screen
 * grabber) and keeps pumping UI events while they run so the program under test can still answer
 * the bus. A shared WaitState, filled by a gtest listener and by ScopedWait, lets a watchdog
 * thread end a stuck test with a report of what it waited for. The same state records when a tree
 * read timed out, so later reads fail at once. SetUp starts the launcher, the listener and the
 * watchdog in that order; TearDown stops the watchdog before it ends the launcher.
 */
#include "atspi_session.h"

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include "ui/ui_thread.h"

namespace lumbra::test {
namespace {

// Whether the session bus has an owner for `name`.
bool HasOwner(GDBusConnection* bus, const char* name) {
    // Asks the bus daemon NameHasOwner with a 1000 ms timeout; no error is collected.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        1000, nullptr, nullptr);
    // A failed or timed-out call counts as "no owner", so SetUp's polling loop simply tries again.
    if (reply == nullptr) {
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

// What the binary waits for now, and whether the accessibility bus still
// answers: a test that outlives its limit is ended with both named, and once
// a reader timed out, later reads fail at once instead of each timing out
// again until ctest's own limit.
struct WaitState {
    // Guards every field below: the watchdog thread reads them while the UI thread writes them.
    std::mutex mutex;
    std::string test;  // the running test, empty between tests
    std::chrono::steady_clock::time_point test_started;
    std::string waiting_for;  // empty when no bounded wait is running
    std::chrono::steady_clock::time_point wait_started;
    // Set only by ReadAccessibleTree after a timeout; nothing in this file clears it, so it holds
    // for the rest of the run.
    std::string not_answering;  // why the bus is taken as not answering
};

// A function-local static, so the state exists at first use from either thread and its
// initialization is thread-safe by the language's rules.
WaitState& Waits() {
    static WaitState state;
    return state;
}

// Names a bounded wait for the watchdog's report while it runs.
class ScopedWait {
  public:
    // Only one name is held: a nested ScopedWait overwrites the outer name, and its destructor
    // clears the field, leaving the outer wait unnamed.
    explicit ScopedWait(std::string what) {
        std::lock_guard lock(Waits().mutex);
        Waits().waiting_for = std::move(what);
        Waits().wait_started = std::chrono::steady_clock::now();
    }
    ~ScopedWait() {
        std::lock_guard lock(Waits().mutex);
        Waits().waiting_for.clear();
    }
    ScopedWait(const ScopedWait&) = delete;
    ScopedWait& operator=(const ScopedWait&) = delete;
};

// A gtest listener that stamps the running test's name and start time for the watchdog; gtest owns
// it once SetUp appends it.
class TestClock : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& test) override {
        std::lock_guard lock(Waits().mutex);
        Waits().test = std::string(test.test_suite_name()) + "." + test.name();
        Waits().test_started = std::chrono::steady_clock::now();
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        std::lock_guard lock(Waits().mutex);
        Waits().test.clear();
    }
};

// One test of this binary takes under 20 s; one that runs this long is
// stuck, and is ended well before ctest's limit with what it waited for.
constexpr auto kTestLimit = std::chrono::seconds(100);

struct Child {
    bool done = false;
    int status = 0;
};

// A child watch callback, run from the default main context during event pumping; status is the
// raw wait status, which RunPumping reads with WIFEXITED.
void OnChildExit(GPid, gint status, gpointer data) {
    auto* child = static_cast<Child*>(data);
    child->done = true;
    child->status = status;
}

// Ends a child that is still running and reaps it here, so its watch
// cannot fire after the state it writes to is gone. (A watch that fired
// has removed itself.)
void EndChild(GPid pid, guint watch, Child& child) {
    // When done is set, GLib has already reaped the child. Otherwise the watch is removed first,
    // so it cannot write into a Child on a stack frame that is gone; the child is then killed and
    // reaped synchronously.
    if (!child.done) {
        g_source_remove(watch);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &child.status, 0);
    }
}

// Runs `argv` while the UI thread keeps answering; its output (when
// `capture`), or nothing when it did not end within `max_ms`.
std::optional<std::string> RunPumping(const std::vector<std::string>& argv, bool capture,
                                      int max_ms) {
    // A label of the program plus its first argument, such as "xdotool windowfocus", used in the
    // watchdog report and in failure messages.
    const std::string what = argv[0] + (argv.size() > 1 ? " " + argv[1] : std::string());
    ScopedWait wait(what);
    // These pointers point into argv's strings, so argv must outlive the spawn call.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    Child child;
    GPid pid = 0;
    int out = -1;
    GError* error = nullptr;
    // DO_NOT_REAP_CHILD lets the child watch collect the exit status; SEARCH_PATH finds xdotool by
    // name. Stdout is piped only when capture is set.
    if (!g_spawn_async_with_pipes(
            nullptr, args.data(), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr,
            nullptr, &pid, nullptr, capture ? &out : nullptr, nullptr, &error)) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << error->message;
        g_error_free(error);
        return std::nullopt;
    }
    const guint watch = g_child_watch_add(pid, &OnChildExit, &child);
    std::string output;
    if (capture) {
        // Non-blocking, so drain stops at an empty pipe instead of blocking the UI thread.
        g_unix_set_fd_nonblocking(out, TRUE, nullptr);
    }
    const auto drain = [&] {
        char buffer[4096];
        ssize_t got = 0;
        while (capture && (got = ::read(out, buffer, sizeof buffer)) > 0) {
            output.append(buffer, static_cast<std::size_t>(got));
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    // Pumps in 20 ms slices, so output is drained and the deadline checked between slices; max_ms
    // 10000 gives at most about 500 slices.
    while (!child.done && std::chrono::steady_clock::now() < deadline) {
        ui::PumpEventsUntil([&] { return child.done; }, 20);
        drain();
    }
    // Recorded before EndChild, which kills a child that is still running.
    const bool timed_out = !child.done;
    EndChild(pid, watch, child);
    // Picks up what the child wrote before it exited or was killed.
    drain();
    if (capture) {
        ::close(out);
    }
    g_spawn_close_pid(pid);
    if (timed_out) {
        ADD_FAILURE() << what << " did not end within " << max_ms << " ms";
        return std::nullopt;
    }
    // Covers both a child ended by a signal and a nonzero exit code.
    if (!WIFEXITED(child.status) || WEXITSTATUS(child.status) != 0) {
        ADD_FAILURE() << what << " failed";
        return std::nullopt;
    }
    return output;
}

}  // namespace

// states is a comma-separated list, and only whole entries match. For "focused,focusable": start 0
// finds the comma at 7 and compares "focused"; start 8 finds none, so end is 17 and it compares
// "focusable"; start 18 ends the loop. Has("focus") is false. Because the loop runs while start <=
// size, an empty states string has one empty entry.
bool AccessibleNode::Has(std::string_view state) const {
    std::size_t start = 0;
    while (start <= states.size()) {
        const std::size_t comma = states.find(',', start);
        const std::size_t end = comma == std::string::npos ? states.size() : comma;
        if (std::string_view(states).substr(start, end - start) == state) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

void AtSpiSession::SetUp() {
    // The toolkit's bridge stays on for these tests whatever the caller's
    // environment says.
    ::unsetenv("NO_AT_BRIDGE");
    ::unsetenv("GTK_MODULES");
    ::setenv("GTK_A11Y", "atspi", 1);
    // The launcher registers org.a11y.Bus on the session bus named by this variable.
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "run under dbus-run-session: the accessibility bus needs a session of its own";
    // A fixed path; --launch-immediately starts the accessibility bus at once rather than on first
    // request.
    const char* argv[] = {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately", nullptr};
    GError* error = nullptr;
    GPid pid = 0;
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                              nullptr, nullptr, &pid, &error))
        << (error != nullptr ? error->message : "");
    // Nothing watches this child, so TearDown's waitpid does the reaping.
    launcher_pid_ = pid;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    bool up = false;
    // Polls at most 250 times with 20 ms sleeps, about 5 s, plus up to 1 s for each call that
    // times out.
    for (int tries = 0; tries < 250 && !up; ++tries) {
        up = HasOwner(bus, "org.a11y.Bus");
        if (!up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    g_object_unref(bus);
    ASSERT_TRUE(up) << "the accessibility bus did not start";
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestClock);
    // The watchdog starts last, after the bus is up and the test clock is listening.
    watchdog_ = std::thread([this] { Watch(); });
}

void AtSpiSession::Watch() {
    std::unique_lock stop_lock(stop_mutex_);
    // Wakes each second, or as soon as TearDown sets stopping_; the predicate then ends the loop.
    // stop_mutex_ is released while waiting.
    while (!stop_.wait_for(stop_lock, std::chrono::seconds(1), [this] { return stopping_; })) {
        std::lock_guard lock(Waits().mutex);
        const auto now = std::chrono::steady_clock::now();
        // Does nothing between tests or under the limit. The check runs once a second, so a stuck
        // test ends within about a second after 100 s.
        if (Waits().test.empty() || now - Waits().test_started < kTestLimit) {
            continue;
        }
        std::string report =
            Waits().test + " is still running after " + std::to_string(kTestLimit.count()) + " s; ";
        if (Waits().waiting_for.empty()) {
            report += "no bounded wait is running (a dialog that never closed?)";
        } else {
            report += "waiting for " + Waits().waiting_for + " for " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                         now - Waits().wait_started)
                                         .count()) +
                      " s";
        }
        // Flushed by hand because _exit skips stdio flushing and destructors; the whole binary
        // ends with status 1.
        std::fprintf(stderr, "\naccessibility_tests: %s\n", report.c_str());
        std::fflush(stderr);
        ::_exit(1);
    }
}

// The watchdog stops first so it cannot end the process during teardown; stopping_ is set under
// stop_mutex_ so the wait cannot miss the notification.
void AtSpiSession::TearDown() {
    if (watchdog_.joinable()) {
        {
            std::lock_guard lock(stop_mutex_);
            stopping_ = true;
        }
        stop_.notify_all();
        watchdog_.join();
    }
    if (launcher_pid_ > 0) {
        ::kill(launcher_pid_, SIGTERM);
        // After SIGTERM it polls up to 250 × 20 ms (about 5 s) for an exit, then kills and reaps
        // with a blocking wait.
        for (int i = 0; i < 250 && ::waitpid(launcher_pid_, nullptr, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (::waitpid(launcher_pid_, nullptr, WNOHANG) == 0) {
            ::kill(launcher_pid_, SIGKILL);
            ::waitpid(launcher_pid_, nullptr, 0);
        }
        launcher_pid_ = 0;
    }
}

std::vector<AccessibleNode> ReadAccessibleTree(std::vector<int> pids, int max_ms) {
    // An empty list means the tree of this process.
    if (pids.empty()) {
        pids.push_back(::getpid());
    }
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     SOURCE_ROOT "/tests/accessibility/read_tree.py"};
    for (const int pid : pids) {
        argv.push_back(std::to_string(pid));
    }
    std::vector<AccessibleNode> nodes;
    {
        std::lock_guard lock(Waits().mutex);
        // After one timeout, every later read fails at once with the stored reason instead of
        // waiting out its own limit.
        if (!Waits().not_answering.empty()) {
            ADD_FAILURE() << "not read: " << Waits().not_answering;
            return nodes;
        }
    }
    const auto started = std::chrono::steady_clock::now();
    const auto output = RunPumping(argv, true, max_ms);
    if (!output) {
        // Elapsed time tells a timeout apart from a quick failure (a spawn error or a nonzero
        // exit), and only a timeout marks the bus as not answering.
        if (std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(max_ms)) {
            std::lock_guard lock(Waits().mutex);
            Waits().not_answering =
                "the accessibility bus stopped answering: a reader of the "
                "tree timed out after " +
                std::to_string(max_ms) + " ms";
        }
        return nodes;
    }
    std::istringstream lines(*output);
    std::string line;
    // Each line holds tab-separated depth, role, name, description, states, value, x, y and
    // attributes. Lines with fewer than 9 fields are skipped, extra fields are ignored, and atoi
    // gives 0 for text that is not a number.
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        // A line with n tabs gives n + 1 fields; the text after the last tab is added below.
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos;
             start = tab + 1) {
            fields.push_back(line.substr(start, tab - start));
        }
        fields.push_back(line.substr(start));
        if (fields.size() < 9) {
            continue;
        }
        AccessibleNode node;
        node.depth = std::atoi(fields[0].c_str());
        node.role = fields[1];
        node.name = fields[2];
        node.description = fields[3];
        node.states = fields[4];
        node.value = fields[5];
        node.x = std::atoi(fields[6].c_str());
        node.y = std::atoi(fields[7].c_str());
        node.attributes = fields[8];
        nodes.push_back(std::move(node));
    }
    return nodes;
}

bool AccessibilityBusAnswers() {
    std::lock_guard lock(Waits().mutex);
    return Waits().not_answering.empty();
}

// Gives this window the X focus through xdotool, then sends the keys 40 ms apart.
void TypeKeys(void* gtk_window, const std::vector<std::string>& keys) {
    GtkWidget* widget = GTK_WIDGET(gtk_window);
    GdkWindow* window = gtk_widget_get_window(widget);
    ASSERT_NE(window, nullptr);
    const std::string xid = std::to_string(GDK_WINDOW_XID(window));
    // The keys may close the window: the display is held apart from it.
    GdkDisplay* display = gtk_widget_get_display(widget);
    // The X server refuses the focus to a window it has not mapped yet
    // (BadMatch), as a window just shown may still be.
    ui::PumpEventsUntil([window] { return gdk_window_is_viewable(window) != FALSE; }, 5000);
    // Flushes pending requests so the server sees the window mapped before xdotool asks for focus.
    gdk_display_sync(display);
    std::vector<std::string> argv = {"xdotool", "windowfocus", xid, "key", "--delay", "40"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    // The result is not used: RunPumping reports its own failures through ADD_FAILURE.
    RunPumping(argv, false, 10000);
    // The presses reach the toolkit through the display after xdotool ends.
    gdk_display_sync(display);
    // A condition that is never true just pumps for 60 ms, letting the toolkit handle the key
    // events.
    ui::PumpEventsUntil([] { return false; }, 60);
}

// Starts the listener script with its duration and waits up to 15 s for a "ready" line; listening_
// stays false if the script exits or never prints it.
BusListener::BusListener(const char* script, double seconds) : seconds_(seconds) {
    const std::string duration = std::to_string(seconds);
    const std::string path = std::string(SOURCE_ROOT "/tests/accessibility/") + script;
    const char* argv[] = {"/usr/bin/python3", path.c_str(), duration.c_str(), nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                  G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr, &out_,
                                  nullptr, &error)) {
        ADD_FAILURE() << "cannot start the listener: " << error->message;
        g_error_free(error);
        return;
    }
    pid_ = pid;
    g_unix_set_fd_nonblocking(out_, TRUE, nullptr);
    // The watch holds this pointer, so the listener must stay in place until the destructor
    // removes the watch.
    watch_ = g_child_watch_add(pid, &BusListener::OnExit, this);
    ScopedWait wait("the bus listener to listen");
    ui::PumpEventsUntil(
        [&] {
            Drain();
            return done_ || output_.find("ready\n") != std::string::npos;
        },
        15000);
    listening_ = output_.find("ready\n") != std::string::npos;
    // Heard measures the listening time from here, after "ready", not from the spawn.
    started_ = std::chrono::steady_clock::now();
}

void BusListener::OnExit(GPid, gint status, gpointer data) {
    auto* listener = static_cast<BusListener*>(data);
    listener->done_ = true;
    listener->status_ = status;
}

BusListener::~BusListener() {
    // The watch goes with the listener; a child still running is reaped here.
    if (pid_ > 0 && !done_) {
        g_source_remove(watch_);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
    if (out_ >= 0) {
        ::close(out_);
    }
}

// Reads until the pipe is empty or closed; the descriptor is non-blocking, so this never waits.
void BusListener::Drain() {
    char buffer[4096];
    ssize_t got = 0;
    while (out_ >= 0 && (got = ::read(out_, buffer, sizeof buffer)) > 0) {
        output_.append(buffer, static_cast<std::size_t>(got));
    }
}

// Waits until the script exits or its time plus 1 s has passed, bounded by its time plus 5 s. For
// seconds 2.0, end is started_ + 3000 ms and the pump limit is 7000 ms.
std::vector<std::string> BusListener::Heard() {
    // It prints what it hears at once: its time over, what it printed is all.
    const auto end = started_ + std::chrono::milliseconds(static_cast<int>(seconds_ * 1000) + 1000);
    ui::PumpEventsUntil(
        [&] {
            Drain();
            return done_ || std::chrono::steady_clock::now() >= end;
        },
        static_cast<int>(seconds_ * 1000) + 5000);
    Drain();
    std::vector<std::string> lines;
    std::istringstream text(output_);
    std::string line;
    bool after_ready = false;
    while (std::getline(text, line)) {
        if (after_ready) {
            lines.push_back(line);
        }
        // The first "ready" line is left out; every line after it, including a later "ready", is
        // kept.
        after_ready = after_ready || line == "ready";
    }
    return lines;
}

// Does nothing unless LUMBRA_SHOTS names a folder. With a window it passes the window's screen
// origin and allocated size after the name; without one it passes only the output path.
void SaveShot(const std::string& name, void* gtk_window) {
    const char* folder = std::getenv("LUMBRA_SHOTS");
    if (folder == nullptr || *folder == '\0') {
        return;
    }
    std::vector<std::string> argv = {DIST_DIR "/../tools/screengrab",
                                     std::string(folder) + "/" + name};
    if (gtk_window != nullptr) {
        GtkWidget* widget = GTK_WIDGET(gtk_window);
        gdk_display_sync(gtk_widget_get_display(widget));
        // A 300 ms pump with a condition that is never true lets pending drawing finish before the
        // grab.
        ui::PumpEventsUntil([] { return false; }, 300);  // drawn
        int x = 0;
        int y = 0;
        gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
        for (const int value : {x, y, gtk_widget_get_allocated_width(widget),
                                gtk_widget_get_allocated_height(widget)}) {
            argv.push_back(std::to_string(value));
        }
    }
    RunPumping(argv, false, 10000);
}

// Sends the keys to whatever window holds the X focus, with no focusing step.
void TypeKeysToFocus(const std::vector<std::string>& keys) {
    std::vector<std::string> argv = {"xdotool", "key", "--delay", "40"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    RunPumping(argv, false, 10000);
}

// Empty names and names that are exactly one of these glyphs are not sayable; a glyph followed by
// text is.
bool Sayable(const std::string& name) {
    static const char* const kGlyphs[] = {"✕", "☰", "–", "□", "❐", "⟳", "?"};
    for (const char* glyph : kGlyphs) {
        if (name == glyph) {
            return false;
        }
    }
    return !name.empty();
}

// An exact, case-sensitive match against these role names, so "Push Button" gives false.
bool IsControlRole(std::string_view role) {
    static constexpr std::string_view kRoles[] = {
        "push button",   "toggle button", "check box", "radio button", "entry",
        "password text", "progress bar",  "combo box", "menu item",    "check menu item",
        "slider",        "spin button",   "link",      "text"};
    for (const std::string_view control : kRoles) {
        if (role == control) {
            return true;
        }
    }
    return false;
}

}  // namespace lumbra::test
