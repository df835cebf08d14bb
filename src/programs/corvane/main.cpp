// Corvane: the deployer. Provisions the gateway's runtime, lets the user
// choose provider, model, key and agent template, writes the gateway's
// configuration, starts it and keeps the program up to date.

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/app_context.h"
#include "app/log_file.h"
#include "app/message_dialog.h"
#include "app/startup.h"
#include "backup/backup_command.h"
#include "config/model_config.h"
#include "config/select_model_worker.h"
#include "config/server_config_fetch.h"
#include "deployer/main_frame.h"
#include "deployer/main_window.h"
#include "gateway/gateway_failure_reason.h"
#include "gateway/gateway_health_wait.h"
#include "gateway/spending_caps.h"
#include "platform/os_version.h"
#include "provision/catalog_trust.h"
#include "provision/environment_check.h"
#include "ui/ui_thread.h"
#include "ui/window_registry.h"
#include "update/update_check.h"

namespace {

using namespace lumbra;

// Test hook: LUMBRA_TEST_OS_VERSION="major.minor.build[.servicepack]" makes
// the program believe it runs on that Windows release, so tests can see the
// release check refuse old systems.
std::optional<platform::OsVersionRecord> InjectedOsVersion() {
    const char* text = std::getenv("LUMBRA_TEST_OS_VERSION");
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;
    unsigned service_pack = 0;
    if (std::sscanf(text, "%u.%u.%u.%u", &major, &minor, &build, &service_pack) < 2) {
        return std::nullopt;
    }
    return platform::OsVersionRecord{platform::OsFamily::Windows, major, minor, build,
                                     static_cast<std::uint16_t>(service_pack)};
}

// Test hook: LUMBRA_TEST_SELECTION_STANDIN_MS=<ms> puts a stand-in in place
// of applying a selection: it takes that long, does not look at its stop
// flag, and succeeds, so tests can see the bounded waits for a worker that
// does not stop.
void UseSelectionStandInForTests() {
    const char* text = std::getenv("LUMBRA_TEST_SELECTION_STANDIN_MS");
    if (text == nullptr || *text == '\0') {
        return;
    }
    const int ms = std::atoi(text);
    config::SelectModelWorker().SetBody(
        [ms](const config::SelectModelRequest&, const std::atomic<bool>&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return 1;
        });
}

// "/backup" and "/restore" run without a window, display or second
// instance check: they read and write files of the data folder and end.
std::optional<int> RunCommandLineBackup(int argc, char** argv) {
    const backup::BackupCommand command =
        backup::ParseBackupCommand(std::vector<std::string>(argv + 1, argv + argc));
    if (command.kind == backup::CommandKind::kNone && command.problem.empty()) {
        return std::nullopt;
    }
    app::AppContext& context = app::App();
    context.program = app::ProgramKind::Corvane;
    app::BuildAppContext(context);
    context.catalog_check = provision::IsTrustedCatalog;
    app::SetupFolders(context, app::FolderOptions{.desktop = false});
    return backup::RunBackupCommand(context, command, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto code = RunCommandLineBackup(argc, argv)) {
        return *code;
    }
    config::SelectModelWorker().SetBody(config::GatewaySelectionBody(deployer::MainWindowHandle));
    config::SelectModelWorker().SetFailureReason([](std::filesystem::file_time_type since) {
        return config::GatewayFailureReason(provision::PluginFolder(app::App()),
                                            config::GatewayProbeUrl(), since);
    });
    UseSelectionStandInForTests();
    const auto injected = InjectedOsVersion();
    const platform::FixedVersionSource injected_source(injected);

    app::ProgramStartup program;
    program.kind = app::ProgramKind::Corvane;
    program.main_window_class = deployer::kMainWindowClass;
    program.activation = {ui::InstanceCommand::Show, ui::InstanceCommand::Restore};
    program.os_version = injected ? &injected_source : nullptr;
    program.catalog_check = provision::IsTrustedCatalog;
    program.load_settings = [] {
        config::ModelConfig().LoadSettings(app::App());
        config::EnforcePolicySpendingCaps(app::App().data_folder);
    };
    // The fetch's failure notice is shown on the UI thread, over the main
    // window once that is on the screen, and only while it exists; the worker
    // never waits for the user. Without a server the fetch fails before the
    // window is made: the notice waits for it instead of being lost, and
    // takes its owner when it is shown. The page's "try again" asks the same
    // worker for another fetch.
    config::StartupConfigWorker& fetch = config::StartupConfig();
    program.start_configuration_fetch = [&fetch] {
        config::NetworkLostNotice notice;
        notice.main_window_exists = [] { return true; };  // decided on the UI thread
        notice.main_window = deployer::MainWindowHandle;
        notice.show = [](std::string_view key, ui::WindowHandle, int style) {
            ui::Dispatch([key = std::string(key), style] {
                ui::RunWhenShown(deployer::MainWindowHandle(), [key, style] {
                    if (deployer::MainFrameExists()) {
                        app::ShowMessageByKey(key, deployer::MainWindowHandle(), style);
                    }
                });
            });
        };
        fetch.Start(std::move(notice));
    };
    // The fetch may still wait for a slow server when the run ends; it is
    // told to give up, and the end waits only a few seconds for it.
    // The update check is told to stop too; the setup program of an accepted
    // update starts once the window is gone, whether or not the workers ended.
    program.stop_workers = [&fetch] {
        const bool fetched = fetch.Stop(config::kServerConfigExitWait);
        const bool checked = update::Updater().Finish(update::kCheckExitWaitMs);
        return fetched && checked;
    };
    // A setup program downloaded earlier is offered before the window opens.
    program.offer_pending_installer = [] {
        const bool automatic = config::ModelConfig().Locked(
            [](const config::ModelStore& store) { return store.auto_update; });
        update::CUpdate& updater = update::Updater();
        return automatic && updater.HasDownloadedInstaller() && updater.OfferDownloadedInstaller();
    };
    program.report_uninstall = [] { app::LogLine("Uninstall reported"); };
    program.before_window = [] {
        // Which version ran is the first thing a log is read for.
        app::LogLine("Corvane %s starts", app::App().version_text.c_str());
        curl_global_init(CURL_GLOBAL_ALL);
    };
    program.after_loop = [] { curl_global_cleanup(); };
    program.create_main_window = [](bool autorun) { return deployer::CreateMainFrame(autorun); };
    return app::RunProgram(program, argc, argv);
}
