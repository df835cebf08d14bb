#include "dialogs/start_at_login.h"

#include "app/app_context.h"
#include "dialogs/autostart.h"
#include "platform/file_system.h"

namespace lumbra::dialogs {
namespace {

constexpr char kCorvaneProgram[] = "Corvane";
constexpr char kAssistantProgram[] = "Parlette";

}  // namespace

StartPrograms InstalledStartPrograms() {
    const app::AppContext& context = app::App();
    const bool in_corvane = context.program == app::ProgramKind::Corvane;
    const std::string running = platform::RunningProgramFile();
    return {in_corvane ? running : context.ProgramPath(kCorvaneProgram),
            in_corvane ? context.ProgramPath(kAssistantProgram) : running};
}

StartAtLogin ReadStartAtLogin() {
    if (ReadStartEntry(kCorvaneEntry)) {
        return StartAtLogin::Corvane;
    }
    return ReadStartEntry(kBackgroundEntry) ? StartAtLogin::Assistant : StartAtLogin::Off;
}

bool ApplyStartAtLogin(StartAtLogin choice, const StartPrograms& programs) {
    bool written = true;
    if (choice == StartAtLogin::Corvane) {
        RemoveStartEntry(kBackgroundEntry);
        if (!ReadStartEntry(kCorvaneEntry)) {
            written = WriteStartEntry(kCorvaneEntry, programs.corvane, app::App().product_name);
        }
    } else if (choice == StartAtLogin::Assistant) {
        RemoveStartEntry(kCorvaneEntry);
        if (!ReadStartEntry(kBackgroundEntry)) {
            written = WriteStartEntry(kBackgroundEntry, programs.assistant, kAssistantProgram);
        }
    } else {
        RemoveStartEntry(kCorvaneEntry);
        RemoveStartEntry(kBackgroundEntry);
    }
    return written;
}

}  // namespace lumbra::dialogs
