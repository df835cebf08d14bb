#include "app/command_line.h"

namespace lumbra::app {

CommandSwitch FindCommandSwitch(std::string_view command_line) {
    // "/tjuninstall" holds "uninstall" but not "/uninstall", so the order of
    // the table keeps the two apart.
    constexpr std::pair<std::string_view, CommandSwitch> kTable[] = {
        {"/uninstall", CommandSwitch::Uninstall},
        {"/tjuninstall", CommandSwitch::ReportUninstall},
        {"/autorun", CommandSwitch::Autorun},
        {"/Restart", CommandSwitch::Restart},
    };
    for (const auto& [text, found] : kTable) {
        if (command_line.find(text) != std::string_view::npos) {
            return found;
        }
    }
    return CommandSwitch::None;
}

CommandSwitch FindChatSwitch(std::string_view command_line) {
    return command_line.find("/background") != std::string_view::npos ? CommandSwitch::Background
                                                                      : CommandSwitch::None;
}

}  // namespace lumbra::app
