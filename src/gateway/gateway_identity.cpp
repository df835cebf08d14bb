/*
 * Decides whose program listens on the loopback port of a gateway address. LoopbackPort parses the
 * address by hand; CheckGatewayPort reads the socket tables for that port and classifies the
 * listeners, naming the first foreign one. IsOwnGatewayPort and ReportPortTaken reduce the check
 * to yes or no, the latter also logging and showing the text PortTakenText builds.
 */
#include "gateway/gateway_identity.h"

#include <charconv>

#include "app/language_file.h"
#include "app/log_file.h"
#include "app/message_dialog.h"
#include "app/startup.h"
#include "platform/ascii_text.h"
#include "platform/listening_socket.h"

namespace lumbra::config {
namespace {

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           platform::EqualsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

// When FindSocketHolder finds no process, only the account name is given.
std::string Holder(const platform::ListeningSocket& socket) {
    std::string user = platform::AccountName(socket.owner);
    if (const auto process = platform::FindSocketHolder(socket.inode)) {
        return process->program + ", PID " + std::to_string(process->pid) + ", " + user;
    }
    return user;
}

}  // namespace

std::optional<std::uint16_t> LoopbackPort(std::string_view url) {
    std::uint16_t port = 0;
    if (StartsWithIgnoreCase(url, "http://")) {
        url.remove_prefix(7);
        port = 80;
    } else if (StartsWithIgnoreCase(url, "https://")) {
        url.remove_prefix(8);
        port = 443;
    } else {
        return std::nullopt;
    }
    // The authority ends at the first '/', '?' or '#'; with none, the whole rest is kept.
    const std::string_view authority = url.substr(0, url.find_first_of("/?#"));
    std::string_view host = authority;
    std::string_view port_text;
    // Brackets stay in `host` so an IPv6 literal compares to "[::1]"; anything after ']' other
    // than ':port' rejects the address.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = authority.substr(0, close + 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) {
            return std::nullopt;
        }
        port_text = rest.empty() ? rest : rest.substr(1);
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port_text = authority.substr(colon + 1);
    }
    if (host != "127.0.0.1" && host != "[::1]" &&
        !platform::EqualsIgnoreAsciiCase(host, "localhost")) {
        return std::nullopt;
    }
    if (!port_text.empty()) {
        const auto [end, error] =
            std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        // An empty port after ':' keeps the default; otherwise the text must be all digits within
        // 1..65535, so ":70000" and ":80x" give nothing.
        if (error != std::errc() || end != port_text.data() + port_text.size() || port == 0) {
            return std::nullopt;
        }
    }
    return port;
}

GatewayPortCheck CheckGatewayPort(std::string_view url) {
    GatewayPortCheck check;
    const auto port = LoopbackPort(url);
    if (!port) {
        return check;
    }
    check.port = *port;
    const auto listeners = platform::LoopbackListeners(*port);
    if (!listeners) {
        return check;
    }
    // Any listener makes it CurrentUser; the first foreign one switches to OtherUser and ends the
    // loop.
    check.owner = listeners->empty() ? PortOwner::Nobody : PortOwner::CurrentUser;
    for (const platform::ListeningSocket& socket : *listeners) {
        if (!socket.owned_by_current_user) {
            check.owner = PortOwner::OtherUser;
            check.holder = Holder(socket);
            break;
        }
    }
    return check;
}

bool IsOwnGatewayPort(std::string_view url) {
    return CheckGatewayPort(url).owner == PortOwner::CurrentUser;
}

std::string PortTakenText(const GatewayPortCheck& check) {
    // The inner FormatText fills in the port, the outer one the holder.
    return app::FormatText(app::FormatText(app::GetTextOrEmpty("GatewayPortTaken", "Message"),
                                           std::to_string(check.port)),
                           check.holder);
}

bool ReportPortTaken(std::string_view url, ui::WindowHandle owner) {
    const GatewayPortCheck check = CheckGatewayPort(url);
    if (check.owner != PortOwner::OtherUser) {
        return false;
    }
    app::LogLine("Port %u is held by another user's program (%s)",
                 static_cast<unsigned>(check.port), check.holder.c_str());
    app::ShowMessage(owner, PortTakenText(check), app::GetTextOrEmpty("Title", "Message"),
                     app::MB_ICONERROR, false);
    return true;
}

}  // namespace lumbra::config
