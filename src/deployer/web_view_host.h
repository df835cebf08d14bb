#pragma once
// The main window's page views: binding the page engine node.so of the
// program folder, the addresses of the product page and the loading page,
// the set-up of each view, and the engine's no-proxy setting.

#include <string>
#include <string_view>

#include "web/wke/control/wke_webkit.h"

namespace lumbra::deployer {

inline constexpr char kEngineLibrary[] = "node.so";
inline constexpr char kProductPage[] = "locales/index.html";
inline constexpr char kLoadingPage[] = "skin/loading.html";
inline constexpr char kPageViewName[] = "ie";
inline constexpr char kLoadingViewName[] = "ieLoading";
inline constexpr char kStepTabName[] = "step";

// Loads node.so from the program folder and starts the engine. Each other
// entry point the library lacks is reported with a plain message box ("wke
// api not found", captioned with its name), and the binding goes on. False
// when the library cannot be loaded or has no wkeInitializeEx. Once bound,
// the engine stays for the rest of the process.
bool BindWebEngine();

// "file://<program folder>/<page>?lc=<locale>". The folder goes in as it is
// (blanks and non-ASCII letters included; the engine reads such addresses),
// except for '%', '#' and '?', which would change what the address means.
std::string PageAddress(const std::string& program_folder, std::string_view page,
                        std::string_view locale_name);

// Whether an address, as the engine reports it (percent-escaped), is the
// file `page` of the program folder; query and fragment do not count.
bool IsProgramPage(std::string_view address, const std::string& program_folder,
                   std::string_view page);

// Tells the engine to connect directly, without a proxy (when it can).
void ConfigureNoProxy();

// Attaches the callback, loads the page, zooms by DPI / 96 above 96 DPI and,
// for the page view, registers the native functions of the script bridge.
void SetUpView(ui::CWkeWebkitUI& view, ui::IWkeCallback& callback, std::string_view page,
               bool bind_natives);

}  // namespace lumbra::deployer
