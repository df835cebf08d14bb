#include "deployer/parlette_launch.h"

#include <filesystem>

#include "app/app_context.h"
#include "app/desktop_launcher.h"
#include "app/language_file.h"
#include "app/message_dialog.h"
#include "app/program_icon.h"
#include "config/model_config.h"
#include "gateway/apply_model_selection.h"
#include "platform/process.h"
#include "provision/environment_check.h"

namespace lumbra::deployer {
namespace {

bool EnvironmentCheck(ui::WindowHandle owner) {
    return provision::CheckBrowserRuntime(owner, config::StoreAccess(config::ModelConfig()));
}

BrowserRuntimeCheck& Check() {
    static BrowserRuntimeCheck check = EnvironmentCheck;
    return check;
}

}  // namespace

void SetBrowserRuntimeCheck(BrowserRuntimeCheck check) {
    Check() = check ? std::move(check) : BrowserRuntimeCheck(EnvironmentCheck);
}

void RunParlette(ui::WindowHandle owner) {
    if (!Check()(owner)) {
        app::ShowMessageByKey("VXEnvFailed", owner, app::MB_ICONERROR);
        return;
    }
    const app::AppContext& context = app::App();
    const std::string name = app::GetText("ProductName2", "UI");
    const std::string program = context.ProgramPath(kParletteProgram);
    // A user without a desktop folder (many tiling and server sessions have
    // none) simply gets no launcher there; that is no failure.
    std::error_code error;
    const bool desktop = !context.desktop_folder.empty() &&
                         std::filesystem::is_directory(context.desktop_folder, error);
    if (desktop) {
        app::CreateShortcut(program, app::LauncherPath(context.desktop_folder, name), name, {}, {});
    }
    const app::DeploymentSettings& deployment = context.deployment;
    if (desktop && !deployment.promotion_name.empty() && !deployment.promotion_address.empty()) {
        app::CreateWebShortcut(deployment.promotion_address,
                               app::LauncherPath(context.desktop_folder, deployment.promotion_name),
                               deployment.promotion_name,
                               app::ProgramIconFile(context.program_folder, "Corvane"));
    }
    // Parlette shows its own window; a program file that is missing starts
    // nothing, and that is not reported.
    platform::StartDetached(program, {});
}

}  // namespace lumbra::deployer
