#pragma once
// The program's last words on a fatal signal (an invalid memory access and
// the like), on any thread: one fixed line goes to the log file and to
// standard error, and then the signal's own default action ends the process,
// so a crash is seen as a crash (exit status and core dump) and never as a
// clean end.
//
// The handler may run in the middle of anything, an allocation or a held
// lock included, so it does nothing but write(): no memory allocation, no
// locks, no time formatting and no character conversion.

#include <string_view>

namespace lumbra::app {

void InstallFatalSignalHandler();

// Opens the log file that the line goes to besides standard error; it stays
// open for the rest of the run, because the handler cannot safely find it.
void WriteFatalSignalsTo(std::string_view log_path);

}  // namespace lumbra::app
