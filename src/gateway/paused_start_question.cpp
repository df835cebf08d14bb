#include "gateway/paused_start_question.h"

#include "app/log_file.h"
#include "app/message_dialog.h"
#include "gateway/gateway_pause.h"

namespace lumbra::gateway {

bool MayStartGateway(const std::string& data_folder, ui::WindowHandle owner) {
    if (!IsPaused(data_folder)) {
        return true;
    }
    // Only a clear Yes resumes: a question nobody saw keeps the pause.
    if (app::ShowMessageByKey("PausedStartNow", owner,
                              app::MB_YESNO | app::MB_DEFBUTTON2 | app::MB_ICONWARNING) !=
        app::IDYES) {
        app::LogLine("The assistant stays paused; the gateway is not started");
        return false;
    }
    return SetPaused(data_folder, false);
}

}  // namespace lumbra::gateway
