/*
 * Builds the table of fixed addresses by appending constant paths to one of two hosts from the
 * deployment settings, and adds the locale and page query to the tutorial address. Join is the one
 * place where a host and a path meet, so each address gets exactly one slash between them.
 */
#include "app/endpoints.h"

namespace lumbra::app {
namespace {

// A base address with the path appended; a trailing '/' of the base is not
// doubled.
std::string Join(std::string base, std::string_view path) {
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base + std::string(path);
}

}  // namespace

EndpointTable BuildEndpointTable(const DeploymentSettings& settings) {
    EndpointTable table;
    table.new_version_page = Join(settings.update_server, "/kr/update/newversion.htm");
    table.patch_version_page = Join(settings.update_server, "/vx/update/patchversion.htm");
    table.change_log = Join(settings.update_server, "/kr/update/version.htm");
    table.setup_program = Join(settings.update_server, "/kr/update/LumbraKestruneSetup.exe");
    table.catalog = Join(settings.update_server, "/kr/cd.cab");
    table.patch_library = Join(settings.update_server, "/vx/update/patch.dll.cab");
    table.support_page = Join(settings.product_site, "/chat");
    table.terms_page = Join(settings.product_site, "/tos.html");
    table.tutorial_page = Join(settings.product_site, "/tutorials");
    table.feedback = Join(settings.product_site, "/feedback");
    return table;
}

std::string TutorialAddress(const EndpointTable& endpoints, std::string_view locale_name,
                            int page) {
    // The locale and page are appended as given, e.g. "de_DE" and 3 give
    // ".../tutorials?lc=de_DE&p=3".
    return endpoints.tutorial_page + "?lc=" + std::string(locale_name) +
           "&p=" + std::to_string(page);
}

}  // namespace lumbra::app
