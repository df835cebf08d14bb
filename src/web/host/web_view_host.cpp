/*
 * The listener's default slots allow every navigation and ignore load results and page messages.
 */
#include "web/host/web_view_host.h"

namespace lumbra::web {

bool WebViewListener::OnNavigationStarting(const std::string&) {
    return true;
}

void WebViewListener::OnLoadFinished(const std::string&, LoadResult) {}

void WebViewListener::OnPageMessage(const std::string&) {}

}  // namespace lumbra::web
