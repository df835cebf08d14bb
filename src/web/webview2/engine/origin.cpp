// Origins of web addresses, written as pages write location.origin, so that
// the engine and the page script it injects compare the same texts.

#include <glib.h>

#include <string>

#include "web/webview2/engine/engine.h"

namespace lumbra::webview2::engine {
namespace {

std::string Lower(const char* text) {
    std::string out = text != nullptr ? text : "";
    for (char& c : out) {
        c = static_cast<char>(g_ascii_tolower(c));
    }
    return out;
}

}  // namespace

std::string OriginOf(const std::string& uri) {
    GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) {
        return {};
    }
    const std::string scheme = Lower(g_uri_get_scheme(parsed));
    const std::string host = Lower(g_uri_get_host(parsed));
    const int port = g_uri_get_port(parsed);
    g_uri_unref(parsed);
    const int default_port = scheme == "http" ? 80 : scheme == "https" ? 443 : 0;
    if (default_port == 0 || host.empty()) {
        return {};
    }
    std::string origin = scheme + "://";
    origin += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port > 0 && port != default_port) {
        origin += ":" + std::to_string(port);
    }
    return origin;
}

}  // namespace lumbra::webview2::engine
