#pragma once
// The start-up frame of a program: everything between the process start and
// the main window's message loop, the command line, the end of the run and
// the restart. The program supplies what belongs to higher layers (its
// settings store, the configuration fetch, its main window) as steps.

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "ipc/single_instance.h"

namespace lumbra::platform {
class OsVersionSource;
}

namespace lumbra::app {

struct ProgramStartup {
    ProgramKind kind = ProgramKind::Corvane;
    std::string main_window_class;
    // What a second start asks of the running instance.
    std::vector<ui::InstanceCommand> activation;
    // Null: the running system. Tests of whole processes inject releases.
    const platform::OsVersionSource* os_version = nullptr;
    // Decides whether the data folder's catalog may be used; null: never.
    CatalogCheck catalog_check = nullptr;

    std::function<void()> load_settings;              // after the folders and languages are known
    std::function<void()> start_configuration_fetch;  // its worker starts before the window opens
    std::function<bool()> offer_pending_installer;    // true: the setup program runs instead of us
    std::function<void()> report_uninstall;           // "/tjuninstall"
    std::function<void()> before_window;              // libraries that need set-up (HTTP client)
    std::function<void()> after_loop;                 // and their clean-up
    // At the end of every run: tells the program's workers to stop and waits
    // a few seconds at most. False when one still runs; the process then
    // leaves at once after the restart step, without the clean-up of the
    // process-wide objects that worker may still use.
    std::function<bool()> stop_workers;
    // Creates the main window (hidden right away with `autorun`); false when
    // it could not be created, which skips the message loop.
    std::function<bool(bool autorun)> create_main_window;
};

// Runs the start-up sequence, the message loop and the end of the run.
// Returns the process exit code, 0 on every path. SIGTERM and SIGINT close
// the main window as its user would.
int RunProgram(const ProgramStartup& program, int argc, char** argv);

// The message text with its first "%s" replaced by `value`. Language texts
// are never used as printf formats.
std::string FormatText(const std::string& text, const std::string& value);

// The release names the start-up check accepts.
bool IsSupportedOs(const std::string& os_name);

}  // namespace lumbra::app
