#pragma once
// Starting the chat program Parlette from the page ("J2N_RunParlette"): the
// browser runtime it needs, its desktop launcher (and the maker's second
// launcher when the deployment settings name one), then the program itself.

#include <functional>

#include "ui/messages.h"

namespace lumbra::deployer {

inline constexpr char kParletteProgram[] = "Parlette";

// Makes sure the browser runtime Parlette needs is usable, installing it
// when it can; `owner` owns any dialog. True when it is usable.
using BrowserRuntimeCheck = std::function<bool(ui::WindowHandle owner)>;

// The check RunParlette uses from now on; null restores the environment
// check's (provision/environment_check.h), which may install the private
// runtime through the installer dialog.
void SetBrowserRuntimeCheck(BrowserRuntimeCheck check);

// The check fails: "VXEnvFailed" and nothing else. Otherwise the launcher on
// the desktop is written again and Parlette is started, without waiting; a
// failed start is not reported.
void RunParlette(ui::WindowHandle owner);

}  // namespace lumbra::deployer
