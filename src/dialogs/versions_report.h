#pragma once
// "versions.txt" of the support bundle: what a helper needs to know about
// the machine before reading any log: the product and its version, the
// distribution, the desktop and its session type, the toolkit and web
// engine versions in use, and the gateway's version and port.

#include <string>

namespace lumbra::app {
struct AppContext;
}

namespace lumbra::dialogs {

std::string VersionsReport(const app::AppContext& context);

}  // namespace lumbra::dialogs
