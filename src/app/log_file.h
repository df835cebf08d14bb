#pragma once
// The shared diagnostic log, one time-stamped line per call, appended to one
// file that both programs write ("run.dat" in the data folder).
//
// Each call opens the file, takes an exclusive lock without waiting, appends
// the line and closes the file. When another writer (another thread, or the
// other program) holds the file at that moment, the line is dropped: logging
// never blocks, never reports an error and never throws.
//
// Line: "YYYY-MM-DD HH:MM:SS" local time, "-", the message in the locale's
// character set, "\r\n". Messages are cut to 511 characters, and the whole
// line to the 563 bytes of a 564-byte line buffer, at a character boundary.
// Never pass a secret (API key, token, password) to LogLine.

#include <string>
#include <string_view>

namespace lumbra::app {

inline constexpr char kLogFileName[] = "run.dat";
inline constexpr std::size_t kLogMessageChars = 511;
inline constexpr std::size_t kLogLineBufferBytes = 564;

// Keeps at most 259 characters of the path. Until a path is named (and
// again after an empty one), lines wait in memory, at most 64 of them, and
// are written when the path is named; there is no fallback file. A symbolic
// link in place of the file is not followed: those lines are lost.
void SetLogPath(std::string_view path);
// Empty until a path is named.
std::string GetLogPath();

void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace lumbra::app
