#pragma once
// When another user's program holds the gateway's port, the gateway cannot
// start there, and waiting does not help. Both programs then name the
// holder and offer to move the gateway to a free port; the port is kept in
// kestrune.json, where every part that reaches the gateway reads it.

#include <cstdint>
#include <functional>
#include <string_view>

#include "ui/messages.h"

namespace lumbra::config {

enum class PortOffer {
    Free,   // nobody else holds the port: nothing was asked
    Moved,  // the user agreed and `move` stored the new port
    Kept,   // held, and the user declined (or no free port, or the move failed)
};

// Asks (modal to `owner`, yes/no) when another user's program listens on the
// address's port, naming it and a free port; on yes calls `move` with that
// port, which stores it and returns whether it could.
PortOffer OfferGatewayPortMove(std::string_view url, ui::WindowHandle owner,
                               const std::function<bool(std::uint16_t port)>& move);

}  // namespace lumbra::config
