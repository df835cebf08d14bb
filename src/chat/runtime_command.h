#pragma once
// The main menu's browser-runtime command ("menuDownloadEdge"):
//  - with the private runtime installed, the gateway's web chat opens in the
//    user's own browser (through a page that forwards to it, so the token is
//    on no command line) and Parlette closes;
//  - otherwise, after the user agrees ("CheckEdge"), the installer dialog
//    installs the runtime bundle Edge.7z from the download server; when the
//    private runtime then passes the probe, Parlette restarts to use it.
//
// The private runtime counts as installed when its engine library is in the
// data folder's "Edge/" (the design looks for the runtime's browser program,
// which this runtime does not have: its engine library is the whole of it).

#include "ui/messages.h"

namespace lumbra::chat {

void RunRuntimeCommand(ui::WindowHandle main_window);

}  // namespace lumbra::chat
