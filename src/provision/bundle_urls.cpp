/*
 * Builds bundle addresses from the configured download server. The Edge bundle is recognised by
 * its full address or its bare name.
 */
#include "provision/bundle_urls.h"

#include "app/app_context.h"

namespace lumbra::provision {

std::string BundleUrl(std::string_view name) {
    return app::App().deployment.download_server + "/onlineinst/kr/" + std::string(name);
}

bool IsEdgeBundle(std::string_view url) {
    return url == BundleUrl(kEdgeBundle) || url == kEdgeBundle;
}

}  // namespace lumbra::provision
