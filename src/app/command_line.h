#pragma once
// Corvane's command-line switches. A switch counts when its text occurs
// anywhere in the command line, letter case as written; the first row of the
// table that matches wins.

#include <string_view>

namespace lumbra::app {

enum class CommandSwitch { None, Uninstall, ReportUninstall, Autorun, Restart };

CommandSwitch FindCommandSwitch(std::string_view command_line);

}  // namespace lumbra::app
