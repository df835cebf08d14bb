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

// The chosen entry is written on every apply: an entry an older version
// wrote (readable by all, without TryExec) takes the present form, and one
// that already has it is left as it is (WriteStartEntry).
bool ApplyStartAtLogin(StartAtLogin choice, const StartPrograms& programs) {
    if (choice == StartAtLogin::Corvane) {
        RemoveStartEntry(kBackgroundEntry);
        return WriteStartEntry(kCorvaneEntry, programs.corvane, app::App().product_name);
    }
    if (choice == StartAtLogin::Assistant) {
        RemoveStartEntry(kCorvaneEntry);
        return WriteStartEntry(kBackgroundEntry, programs.assistant, kAssistantProgram);
    }
    RemoveStartEntry(kCorvaneEntry);
    RemoveStartEntry(kBackgroundEntry);
    return true;
}

}  // namespace lumbra::dialogs
