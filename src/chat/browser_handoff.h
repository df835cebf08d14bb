#pragma once
// Opening the gateway's web chat in the user's own browser without its token
// on any command line: a browser started with the address would show the
// token to every local user (in the process list) for as long as it runs.
// Instead an owner-only page, which forwards to the address at once, is
// written into an owner-only folder, and the browser gets that file.
//
// The folder is "LumbraKestrune" in the user's runtime folder
// ($XDG_RUNTIME_DIR, which only the user can enter and which goes at log-out),
// else "pages" in the data folder. The page replaces the one written before.

#include <optional>
#include <string>

#include "app/app_context.h"
#include "ui/messages.h"

namespace lumbra::chat {

inline constexpr char kHandoffPageName[] = "chat.html";

// The folder for the page, made owner-only when missing; nothing when
// neither folder can be made safely.
std::optional<std::string> HandoffFolder(const app::AppContext& context);

// An HTML page that forwards to `address` as it opens (a refresh and a
// script), with a link for a browser that does neither.
std::string ForwardingPage(const std::string& address);

// Writes the forwarding page as "<folder>/chat.html", 0600, made anew: an
// earlier page (or a link or anything else of that name) is removed first,
// and the new file is never created through a link. Its path, or nothing.
std::optional<std::string> WriteHandoffPage(const std::string& folder, const std::string& address);

// Writes the page and hands its file to the desktop's handler (the browser).
// False when the page could not be written or nothing opened it.
bool OpenInBrowserThroughPage(ui::WindowHandle owner, const app::AppContext& context,
                              const std::string& address);

}  // namespace lumbra::chat
