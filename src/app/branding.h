#pragma once
// Branding overrides of oem.ini, read once at start-up.

#include <string>

namespace lumbra::app {

struct AppContext;

struct Branding {
    std::string product_name;  // replaces the language text of the product name when set
    std::string title_text;    // main window title label instead of the product name
    bool show_version = true;  // the short version follows the title
    std::string about_logo;
    std::string company_name;
    std::string official_site;
    std::string dialog_background;
    bool show_official = true;
};

Branding LoadBranding(const AppContext& context);

}  // namespace lumbra::app
