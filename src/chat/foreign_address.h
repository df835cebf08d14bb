#pragma once
// Where a page of the chat window may send the user instead: an address of
// another origin, refused in the window, is opened in the user's browser,
// but never with the gateway's token, which would then sit in the browser's
// command line and history.

#include <optional>
#include <string>

namespace lumbra::chat {

// The address as the user's browser may get it: an http or https address
// without its "token" query parameters. Nothing (the address is not opened)
// for any other scheme, and when the token's value still appears anywhere in
// the address, as is or percent-encoded (an empty token counts as none).
std::optional<std::string> AddressForSystemBrowser(const std::string& address,
                                                   const std::string& token);

}  // namespace lumbra::chat
