#pragma once
// The fixed web addresses of the programs: the update server's pages and the
// product web site's pages, formed once at start-up from the deployment
// settings (the hosts are deployment values, the paths are fixed).

#include <string>
#include <string_view>

#include "app/deployment_settings.h"

namespace lumbra::app {

struct EndpointTable {
    // Update server.
    std::string new_version_page;
    std::string patch_version_page;
    std::string change_log;
    std::string setup_program;
    std::string catalog;
    std::string patch_library;
    // Product web site.
    std::string support_page;
    std::string terms_page;
    std::string tutorial_page;  // without its query; see TutorialAddress
    std::string feedback;       // the feedback desk, POST only
};

EndpointTable BuildEndpointTable(const DeploymentSettings& settings);

// The tutorial page for a locale and a page number: "...?lc=<locale>&p=<page>".
std::string TutorialAddress(const EndpointTable& endpoints, std::string_view locale_name, int page);

}  // namespace lumbra::app
