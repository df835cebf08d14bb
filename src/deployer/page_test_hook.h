#pragma once
// A test hook built into Corvane, off unless the environment variable
// LUMBRA_PAGE_HOOK names a Unix socket path. Corvane then listens there
// (owner-only) once its page view is set up, so a test of the whole process
// can run script in the product page and read the result:
//
//   1. connect to the socket;
//   2. write the script, UTF-8, and shut the writing side down;
//   3. read the answer until the connection closes:
//        "ok\n<value>"      the script's value: a text as it is, any other
//                           value as JSON, undefined as nothing;
//        "error\n<message>" the script threw, or there is no page view.
//
// The script is the body of an async function run in the page's main frame:
// `return document.title`, `await new Promise(...)` and the page's own
// functions (Fun_Init(), wkeSendToNative(...)) all work.
//
// A request that starts with '#' (which no script body can) is a command to
// the window instead, answered "ok\n" or "error\n<reason>":
//   "#menu <item>"     opens the main menu from its button and clicks the
//                      item, as a user would ("#menu menuJP", "#menu menuAbout")
//   "#answer <6|7>"    from now on, message dialogs are answered Yes (6) or
//                      No (7) as soon as they show

#include <memory>

#include "ipc/local_request_server.h"
#include "ui/messages.h"

namespace lumbra::deployer {

inline constexpr char kPageHookVariable[] = "LUMBRA_PAGE_HOOK";

// The hook for the main window `frame`, or nothing when the variable is not
// set (or the socket cannot be made).
std::unique_ptr<ui::LocalRequestServer> StartPageTestHook(ui::WindowHandle frame);

}  // namespace lumbra::deployer
