#pragma once
// A real screen reader in the tests: Debian's Orca (bookworm ships 43.x),
// started on the test's own accessibility bus, and what it spoke, read back
// from its debug log.
//
// Running the tests that use it:
//   ./dev deps                      (installs orca and what it needs)
//   cmake --build build -j2 --target screen_reader_tests
//   ctest --test-dir build -R screen_reader_tests --output-on-failure
// ctest starts the binary under xvfb-run and dbus-run-session; by hand:
//   GSETTINGS_BACKEND=memory xvfb-run -a dbus-run-session --
//     build/tests/accessibility/screen_reader_tests  (one line)
// With LUMBRA_ORCA_LOGS naming a folder, each test's whole Orca debug log is
// copied there as it stops, named after the test (what Orca heard from the
// bus, and why it said what it said).
//
// How Orca runs here, and why:
// - After the accessibility bus of the binary is up (AtSpiSession), on that
//   bus only: Orca finds it through the test's own D-Bus session.
// - With a home, configuration, data and runtime folder of its own, and its
//   settings written there before it starts (speech on, braille, sounds and
//   key echo off), so nobody's own settings change what it says; desktop
//   settings it writes go to memory (GSETTINGS_BACKEND=memory), never to the
//   user's database.
// - With no speech server: Orca still writes every utterance to its debug
//   log ("SPEECH OUTPUT: '...'") as it hands it to speech, and never starts a
//   speech-dispatcher of its own (SPEECHD_CMD is a program that refuses), so
//   nothing is left running and nothing is heard on a developer's speakers.
// - Through run_orca.py, which writes the debug log line by line (Orca's own
//   --debug-file keeps kilobytes in memory), and lets it run beside another
//   Orca of the same user.
// - Ready once its log says it listens to the bus (after it greets with
//   "Screen reader on."); stopped by its process id, with SIGTERM first so it
//   leaves the bus as it would at a user's logout.
//
// Orca asks the programs it reads for their accessible objects over the bus
// while it speaks: every wait here pumps the UI thread, so the test's own
// windows answer.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::test {

// The utterances of an Orca debug log, in order. Lines other than speech are
// skipped; an utterance that spans lines (Orca indents the lines after the
// first) is joined with "\n"; what Orca adds after the text (the voice, its
// settings) is left off.
std::vector<std::string> ParseSpokenLines(std::string_view log);

// How many times `text` occurs in the utterances, counting every occurrence
// (an utterance may say it twice).
int TimesSpoken(const std::vector<std::string>& spoken, std::string_view text);

class OrcaSession {
  public:
    // Starts Orca and waits (bounded) until it listens; see ready().
    OrcaSession();
    ~OrcaSession();
    OrcaSession(const OrcaSession&) = delete;
    OrcaSession& operator=(const OrcaSession&) = delete;

    // Listening to the bus; when not, failure() says why.
    bool ready() const { return ready_; }
    const std::string& failure() const { return failure_; }
    // Still running: a count of nothing said means little from an Orca that
    // ended.
    bool running() { return pid_ > 0 && !Exited(); }
    // As Orca names itself in its log ("43.1").
    const std::string& version() const { return version_; }

    // The number of utterances so far: what is spoken after it is
    // SpokenSince(Mark()).
    std::size_t Mark();
    std::vector<std::string> SpokenSince(std::size_t mark);

    // Pumps the UI thread until `done` holds for what was spoken since
    // `mark`, or `max_ms` passed; what was spoken since `mark`.
    std::vector<std::string> WaitFor(
        std::size_t mark, const std::function<bool(const std::vector<std::string>&)>& done,
        int max_ms);
    // Pumps the UI thread until Orca said nothing for `quiet_ms` (at most
    // `max_ms` in all); what was spoken since `mark`. A repetition comes
    // within a moment of the first utterance: waiting for the quiet shows it.
    std::vector<std::string> SpokenUntilQuiet(std::size_t mark, int quiet_ms, int max_ms);

    // The whole debug log so far, for a failure's message.
    std::string Log() const;
    // The last lines of the log, for a failure's message.
    std::string LogTail(std::size_t lines = 40) const;

  private:
    void Read();  // takes what the log gained since the last read
    bool Exited();
    void Stop();

    std::string dir_;  // the private home, settings and log
    std::string log_path_;
    pid_t pid_ = 0;
    bool exited_ = false;
    bool ready_ = false;
    std::string failure_;
    std::string version_;
    std::string pending_;   // log text read but not parsed yet
    std::size_t read_ = 0;  // bytes of the log read so far
    std::vector<std::string> spoken_;
};

}  // namespace lumbra::test
