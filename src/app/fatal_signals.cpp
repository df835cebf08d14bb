#include "app/fatal_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>

#include "platform/unique_fd.h"

namespace lumbra::app {
namespace {

// Written as they stand: composing a line inside the handler is not safe.
constexpr std::string_view LineFor(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "Fatal signal SIGSEGV (invalid memory access); the program ends\r\n";
        case SIGBUS:
            return "Fatal signal SIGBUS (bus error); the program ends\r\n";
        case SIGFPE:
            return "Fatal signal SIGFPE (arithmetic fault); the program ends\r\n";
        case SIGILL:
            return "Fatal signal SIGILL (illegal instruction); the program ends\r\n";
        default:
            return "Fatal signal; the program ends\r\n";
    }
}

// The handler reads the descriptor; a lock-free atomic is safe there.
std::atomic<int> g_log_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written <= 0) {
            return;  // nothing more can be done from here
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void OnFatalSignal(int signal) {
    const int saved_errno = errno;
    const std::string_view line = LineFor(signal);
    if (const int log = g_log_fd.load(std::memory_order_relaxed); log >= 0) {
        WriteAll(log, line);
    }
    WriteAll(STDERR_FILENO, line);
    errno = saved_errno;
    // SA_RESETHAND has restored the default action. The raised signal waits
    // until the handler returns and then ends the process the way the fault
    // would have without us.
    ::raise(signal);
}

}  // namespace

void InstallFatalSignalHandler() {
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        sigaction(signal, &action, nullptr);
    }
}

void WriteFatalSignalsTo(std::string_view log_path) {
    // Held for the rest of the run; the handler forgets it before it closes.
    struct LogHolder {
        platform::UniqueFd fd;
        ~LogHolder() { g_log_fd.store(-1); }
    };
    static LogHolder log;
    platform::UniqueFd opened(
        ::open(std::string(log_path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!opened) {
        return;
    }
    g_log_fd.store(opened.get());
    log.fd = std::move(opened);
}

}  // namespace lumbra::app
