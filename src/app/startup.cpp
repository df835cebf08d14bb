#include "app/startup.h"

#include <cstdlib>
#include <string_view>

#include "app/command_line.h"
#include "app/dialog_record.h"
#include "app/fatal_signals.h"
#include "app/language_choice.h"
#include "app/language_environment.h"
#include "app/language_file.h"
#include "app/log_file.h"
#include "app/message_dialog.h"
#include "app/restart_flag.h"
#include "app/settings_policy.h"
#include "platform/ascii_text.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "ui/dpi.h"
#include "ui/message_loop.h"
#include "ui/skin_resources.h"
#include "ui/system_message_box.h"
#include "ui/termination_signals.h"
#include "ui/ui_thread.h"
#include "ui/window_registry.h"

namespace lumbra::app {
namespace {

constexpr char kUninstaller[] = "uninst";

std::string JoinArguments(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            line += ' ';
        }
        line += argv[i];
    }
    return line;
}

bool ActivateRunningInstance(const ProgramStartup& program) {
    if (program.activation.size() == 2) {
        return ui::SendToRunningInstance(program.main_window_class,
                                         {program.activation[0], program.activation[1]});
    }
    if (program.activation.size() == 1) {
        return ui::SendToRunningInstance(program.main_window_class, {program.activation[0]});
    }
    return false;
}

// Steps 5 to 13: context, languages, folders, settings, log.
void PrepareContext(const ProgramStartup& program) {
    AppContext& context = App();
    context.program = program.kind;
    ContextSources sources;
    sources.os_version = program.os_version;
    BuildAppContext(context, sources);
    context.catalog_check = program.catalog_check;
    // Before the first setting is read: the policy may lock the language too.
    LoadedPolicy policy = LoadSettingsPolicy();
    context.policy = std::move(policy.policy);
    LogLine("%s", policy.report.c_str());
    ApplyStoredLanguage(context, SettingsFile::Oem);
    SetupFolders(context, FolderOptions{.desktop = program.kind == ProgramKind::Corvane});
    ApplyStoredLanguage(context, SettingsFile::UserConfig);
    FinishLanguageChoice(context);
    context.endpoints = BuildEndpointTable(context.deployment);
    if (program.load_settings) {
        program.load_settings();
    }
    if (program.start_configuration_fetch) {
        program.start_configuration_fetch();
    }
    SetLogPath(context.DataPath(kLogFileName));
    WriteFatalSignalsTo(GetLogPath());
}

// The language this start will use, read the way PrepareContext reads it,
// into a context of its own: nothing of the program's context is set yet.
std::uint32_t StartLanguage(const ProgramStartup& program) {
    AppContext probe;
    probe.program = program.kind;
    ContextSources sources;
    sources.os_version = program.os_version;
    BuildAppContext(probe, sources);
    probe.policy = LoadSettingsPolicy().policy;
    ApplyStoredLanguage(probe, SettingsFile::Oem);
    SetupFolders(probe, FolderOptions{});
    ApplyStoredLanguage(probe, SettingsFile::UserConfig);
    return probe.language_code;
}

void ApplyDpiChoice() {
    ui::ApplyDpi(ui::ChooseDpi(ui::DetectMonitorDpi()));
}

// Step 15: false ends the run after the plain message box.
bool UseSkinPack() {
    AppContext& context = App();
    if (!SelectSkinPack(context)) {
        const std::string text = GetText("SkinLost", "UI");
        RecordShownMessage("Error", text);
        ui::ShowSystemMessageBox(text, "Error", ui::SystemIcon::Information);
        return false;
    }
    ui::SetSkinFolder(context.skin_folder);
    ui::SetResourceZip(context.skin_file, context.deployment.skin_password.reveal());
    return true;
}

// Step 17.
bool CheckOs() {
    const AppContext& context = App();
    if (IsSupportedOs(context.os_name)) {
        return true;
    }
    ShowMessage(0, FormatText(GetText("TooLowOS", "Message"), context.os_name),
                GetText("Title", "Message"), MB_ICONERROR, true);
    return false;
}

void Uninstall(const ProgramStartup& program) {
    ui::SendToRunningInstance(program.main_window_class, {ui::InstanceCommand::Close});
    const AppContext& context = App();
    platform::StartDetached(
        context.ProgramPath(kUninstaller), {},
        platform::ProcessOptions{.working_folder = context.program_folder, .environment = {}});
}

// Test hook: LUMBRA_TEST_REQUEST_RESTART=1 makes a start that is not itself a
// restart ask for one as soon as its window is up, the way the language switch
// and the reset do, so tests can watch the restart happen.
void RequestRestartForTests(const ProgramStartup& program, bool restarted) {
    const char* hook = std::getenv("LUMBRA_TEST_REQUEST_RESTART");
    if (restarted || hook == nullptr || std::string_view(hook) != "1") {
        return;
    }
    ui::Dispatch([window_class = program.main_window_class] {
        RequestRestart();
        ui::PostMessage(ui::FindWindow(window_class), ui::WM_CLOSE);
    });
}

void NormalStart(const ProgramStartup& program, bool autorun, bool restarted) {
    if (program.offer_pending_installer && program.offer_pending_installer()) {
        return;
    }
    if (program.before_window) {
        program.before_window();
    }
    if (program.create_main_window && program.create_main_window(autorun)) {
        RequestRestartForTests(program, restarted);
        ui::RunMessageLoop();
    }
    if (program.after_loop) {
        program.after_loop();
    }
}

// The new run gets the language now stored in its environment, so that it
// need not start itself once more to take it.
void RestartIfAsked(const ProgramStartup& program) {
    if (RestartRequested()) {
        const std::vector<std::string> current = CurrentEnvironment();
        platform::StartDetached(
            platform::RunningProgramFile(), {"/Restart"},
            platform::ProcessOptions{
                .working_folder = {},
                .environment =
                    EnvironmentForLanguage(current, StartLanguage(program)).value_or(current)});
    }
}

}  // namespace

std::string FormatText(const std::string& text, const std::string& value) {
    std::string out = text;
    if (const auto at = out.find("%s"); at != std::string::npos) {
        out.replace(at, 2, value);
    }
    return out;
}

bool IsSupportedOs(const std::string& os_name) {
    for (const char* accepted : {"Windows10", "Windows11", "Linux"}) {
        if (platform::EqualsIgnoreAsciiCase(os_name, accepted)) {
            return true;
        }
    }
    return false;
}

int RunProgram(const ProgramStartup& program, int argc, char** argv) {
    RestartInLanguage(StartLanguage(program), argv);
    if (!ui::InitializeUiThread()) {
        return 0;  // no display: nothing can be shown
    }
    InstallFatalSignalHandler();
    if (ActivateRunningInstance(program)) {
        return 0;
    }
    const ui::TerminationSignals termination(program.main_window_class);
    // The design's COM, common-control and module set-up have no counterpart.
    PrepareContext(program);
    ApplyDpiChoice();
    if (UseSkinPack() && CheckOs()) {
        const std::string command_line = JoinArguments(argc, argv);
        switch (program.kind == ProgramKind::Parlette ? FindChatSwitch(command_line)
                                                      : FindCommandSwitch(command_line)) {
            case CommandSwitch::Uninstall:
                Uninstall(program);
                break;
            case CommandSwitch::ReportUninstall:
                if (program.report_uninstall) {
                    program.report_uninstall();
                }
                break;
            case CommandSwitch::Autorun:
            case CommandSwitch::Background:
                NormalStart(program, true, false);
                break;
            case CommandSwitch::Restart:
                NormalStart(program, false, true);
                break;
            case CommandSwitch::None:
                NormalStart(program, false, false);
                break;
        }
    }
    const bool workers_ended = program.stop_workers ? program.stop_workers() : true;
    // Workers still waiting for the UI thread are released; nothing runs on
    // it any more.
    ui::CloseUiThread();
    RestartIfAsked(program);
    if (!workers_ended) {
        LogLine("A worker did not stop in time; the program ends without it");
        std::_Exit(0);
    }
    return 0;
}

}  // namespace lumbra::app
