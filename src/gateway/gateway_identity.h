#pragma once
// Whose program listens on the gateway's loopback port. Both programs ask
// before they send the gateway's token there or take an answer from there
// for the gateway's: another user's program holding the port would receive
// the token, and its answers would pass for the gateway's. Only a listener of
// the current user counts as the gateway; anything else counts as a gateway
// that does not run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/messages.h"

namespace lumbra::config {

enum class PortOwner {
    Nobody,       // nothing listens there
    CurrentUser,  // every listener there is the current user's
    OtherUser,    // at least one listener there belongs to another user
    Unknown,      // not a loopback address, or the socket tables cannot be read
};

struct GatewayPortCheck {
    PortOwner owner = PortOwner::Unknown;
    std::uint16_t port = 0;
    // For another user's listener, what can be seen of it: "<program>, PID
    // <id>, <user>" when its process may be looked into, else "<user>".
    std::string holder;
};

// The port of a loopback web address (http or https, host 127.0.0.1,
// localhost or [::1], the scheme's port when none is given); nothing for
// any other address.
std::optional<std::uint16_t> LoopbackPort(std::string_view url);

// Who listens on the port the address names.
GatewayPortCheck CheckGatewayPort(std::string_view url);

// True exactly when the current user's program listens on the address's
// port, and no other user's.
bool IsOwnGatewayPort(std::string_view url);

// The user's message about another user's listener ("GatewayPortTaken" of
// section "Message" with the port and the holder filled in).
std::string PortTakenText(const GatewayPortCheck& check);

// When another user's program holds the address's port: shows the message
// (error style, modal to `owner`) and returns true. False otherwise, without
// showing anything.
bool ReportPortTaken(std::string_view url, ui::WindowHandle owner);

}  // namespace lumbra::config
