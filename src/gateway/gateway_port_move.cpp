/*
 * Checks who holds the port that an address names. Only when another user's program holds it does
 * it log the holder, then either report the conflict when no free port is found, or ask whether to
 * move. On yes it hands the free port to the caller's `move`, which does the storing. The port
 * itself is never written here.
 */
#include "gateway/gateway_port_move.h"

#include <string>

#include "app/language_file.h"
#include "app/log_file.h"
#include "app/message_dialog.h"
#include "app/startup.h"
#include "gateway/gateway_identity.h"
#include "gateway/gateway_port.h"

namespace lumbra::config {

PortOffer OfferGatewayPortMove(std::string_view url, ui::WindowHandle owner,
                               const std::function<bool(std::uint16_t port)>& move) {
    const GatewayPortCheck check = CheckGatewayPort(url);
    // Any owner other than OtherUser, this user's own gateway included, counts as Free, so nothing
    // is asked and nothing is logged.
    if (check.owner != PortOwner::OtherUser) {
        return PortOffer::Free;
    }
    app::LogLine("Port %u is held by another user's program (%s)",
                 static_cast<unsigned>(check.port), check.holder.c_str());
    const std::string title = app::GetTextOrEmpty("Title", "Message");
    const auto free = FreeGatewayPort();
    // With no free port there is nothing to offer, so the user only gets an error message and the
    // port stays as it is.
    if (!free) {
        app::ShowMessage(owner, PortTakenText(check), title, app::MB_ICONERROR, false);
        return PortOffer::Kept;
    }
    const std::string question =
        PortTakenText(check) + "\n\n" +
        app::FormatText(app::GetTextOrEmpty("GatewayPortMove", "Message"), std::to_string(*free));
    if (app::ShowMessage(owner, question, title, app::MB_YESNO | app::MB_ICONWARNING, false) !=
        app::IDYES) {
        return PortOffer::Kept;
    }
    // A declined question and a failed store both end as Kept; only a true from `move` logs the
    // new port and gives Moved.
    if (!move(*free)) {
        return PortOffer::Kept;
    }
    app::LogLine("The gateway moves to port %u", static_cast<unsigned>(*free));
    return PortOffer::Moved;
}

}  // namespace lumbra::config
