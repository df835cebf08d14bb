#pragma once
// A test hook built into Parlette, off unless the environment variable
// LUMBRA_CHAT_HOOK names a Unix socket path. The main window then listens
// there (owner-only), so a test of the whole process can look into it and
// drive it:
//
//   "state"            {"page": <page of "step">, "returns": <gateway-ready
//                      messages that sent the browser home>, "home": <home
//                      page>, "url": <address shown>, "browser": <exists>,
//                      "runtime": <the browser folder; empty: installed>}
//   "eval\n<script>"   runs the script in the page: its value as JSON
//   "menu\n<item>"     clicks the main menu's item
//   "click\n<button>"  clicks the button (the first of that name)
//   "answer\n<6|7>"    from now on, message dialogs are answered Yes (6) or
//                      No (7) as soon as they show
//
// Each answer is "ok\n<text>" or "error\n<reason>".

#include <memory>

#include "ipc/local_request_server.h"
#include "ui/messages.h"

namespace lumbra::chat {

inline constexpr char kChatHookVariable[] = "LUMBRA_CHAT_HOOK";

std::unique_ptr<ui::LocalRequestServer> StartChatTestHook(ui::WindowHandle frame);

}  // namespace lumbra::chat
