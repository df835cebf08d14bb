#pragma once
// The escapes of desktop-entry files (launchers, autostart entries), written
// once for every writer and reader of them.

#include <string>
#include <string_view>

namespace lumbra::app {

// A value of the "string" kind: backslash escapes for the characters that
// would end the line, and for a leading blank, which readers would drop.
std::string EscapeDesktopValue(std::string_view text);

// The reverse of EscapeDesktopValue; an unknown escape stands for its own
// character, and a lone backslash at the end is kept.
std::string UnescapeDesktopValue(std::string_view text);

// A program path as one quoted argument of Exec, before EscapeDesktopValue:
// inside the quotes '"', '`', '$' and '\' take a backslash, and '%' is
// doubled so that no part of the path reads as a field code.
std::string QuoteExecArgument(std::string_view program);

}  // namespace lumbra::app
