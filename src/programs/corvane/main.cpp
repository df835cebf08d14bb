// Corvane: the deployer. Provisions the gateway's runtime, lets the user
// choose provider, model, key and agent template, writes the gateway's
// configuration, starts it and keeps the program up to date.

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/app_context.h"
#include "app/log_file.h"
#include "app/startup.h"
#include "config/model_config.h"
#include "deployer/main_frame.h"
#include "platform/os_version.h"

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

}  // namespace

int main(int argc, char** argv) {
    const auto injected = InjectedOsVersion();
    const platform::FixedVersionSource injected_source(injected);

    app::ProgramStartup program;
    program.kind = app::ProgramKind::Corvane;
    program.main_window_class = deployer::kMainWindowClass;
    program.activation = {ui::InstanceCommand::Show, ui::InstanceCommand::Restore};
    program.os_version = injected ? &injected_source : nullptr;
    program.load_settings = [] { config::ModelConfig().LoadSettings(app::App()); };
    program.report_uninstall = [] { app::LogLine("Uninstall reported"); };
    program.before_window = [] { curl_global_init(CURL_GLOBAL_ALL); };
    program.after_loop = [] { curl_global_cleanup(); };
    program.create_main_window = [](bool autorun) { return deployer::CreateMainFrame(autorun); };
    return app::RunProgram(program, argc, argv);
}
