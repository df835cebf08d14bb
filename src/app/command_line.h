#pragma once
// The programs' command-line switches. A switch counts when its text occurs
// anywhere in the command line, letter case as written; the first row of the
// table that matches wins. Corvane reads them all but "/background";
// Parlette reads only "/background" (its autostart entry starts it so: the
// window hidden, the gateway watched).

#include <string_view>

namespace lumbra::app {

enum class CommandSwitch { None, Uninstall, ReportUninstall, Autorun, Restart, Background };

CommandSwitch FindCommandSwitch(std::string_view command_line);

// Parlette's: Background or None.
CommandSwitch FindChatSwitch(std::string_view command_line);

}  // namespace lumbra::app
