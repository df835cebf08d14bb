#include "app/fatal_signals.h"

#include <unistd.h>

#include <csignal>

#include "app/log_file.h"
#include "ui/ui_thread.h"

namespace lumbra::app {
namespace {

void OnFatalSignal(int signal, siginfo_t* info, void*) {
    if (!ui::IsUiThread()) {
        // Not ours to handle: let the default action end the process.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    LogLine("Fatal signal %d at %p on the UI thread; ending", signal,
            info != nullptr ? info->si_addr : nullptr);
    ::_exit(0);
}

}  // namespace

void InstallFatalSignalHandler() {
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace lumbra::app
