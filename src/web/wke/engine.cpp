// The engine as a whole: start-up, settings, the scheme that carries native
// calls, and the lookups every other part uses.

#include <json/writer.h>

#include <cstring>
#include <string>

#include "web/host/preferred_languages.h"
#include "web/wke/engine_state.h"

namespace lumbra::wke {
namespace {

// Every request for the native scheme, from any view of the engine's context, arrives here and is
// handed on unchanged; the user data is unused, since the scheme is registered with none.
void OnNativeRequest(WebKitURISchemeRequest* request, gpointer) {
    ServeNativeCall(request);
}

// The text of a fixed-size field, which may lack its terminating zero.
std::string FieldText(const char* field, std::size_t size) {
    // strnlen stops at `size`, so a field filled to its end without a terminating zero is never
    // read past. For example, a char[8] holding "abcdefgh" yields all 8 characters.
    return std::string(field, strnlen(field, size));
}

// The proxy address GIO understands: scheme://[user[:password]@]host:port.
std::string ProxyUri(const wkeProxy& proxy) {
    // "http" covers every type not listed below. WKE_PROXY_NONE never gets here, because
    // ApplyProxy switches to no proxy for it without building an address.
    const char* scheme = "http";
    switch (proxy.type) {
        case WKE_PROXY_SOCKS4:
            scheme = "socks4";
            break;
        case WKE_PROXY_SOCKS4A:
            scheme = "socks4a";
            break;
        case WKE_PROXY_SOCKS5:
        case WKE_PROXY_SOCKS5HOSTNAME:
            scheme = "socks5";  // GIO's SOCKS5 hands host names to the proxy
            break;
        default:
            break;
    }
    std::string uri = std::string(scheme) + "://";
    // The user name and password are escaped with no reserved characters allowed, so a ':' or '@'
    // inside them cannot be taken for a separator: "a@b" becomes "a%40b". A password is added only
    // when a user name is present.
    const std::string user = FieldText(proxy.username, sizeof proxy.username);
    if (!user.empty()) {
        char* escaped_user = g_uri_escape_string(user.c_str(), nullptr, FALSE);
        uri += escaped_user;
        g_free(escaped_user);
        const std::string password = FieldText(proxy.password, sizeof proxy.password);
        if (!password.empty()) {
            char* escaped = g_uri_escape_string(password.c_str(), nullptr, FALSE);
            uri += ":" + std::string(escaped);
            g_free(escaped);
        }
        uri += "@";
    }
    uri += FieldText(proxy.hostname, sizeof proxy.hostname) + ":" + std::to_string(proxy.port);
    return uri;
}

// Applies only when the mode or the address differs from what was last applied. proxy_applied
// makes sure the first call always goes through.
void ApplyProxy(const wkeProxy& proxy) {
    Engine& engine = TheEngine();
    const bool direct = proxy.type == WKE_PROXY_NONE;
    const WebKitNetworkProxyMode mode =
        direct ? WEBKIT_NETWORK_PROXY_MODE_NO_PROXY : WEBKIT_NETWORK_PROXY_MODE_CUSTOM;
    // With no proxy the address is empty, so two no-proxy settings compare equal and the second
    // one costs nothing.
    const std::string uri = direct ? std::string() : ProxyUri(proxy);
    if (engine.proxy_applied && engine.proxy_mode == mode && engine.proxy_uri == uri) {
        return;
    }
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(engine.context);
    if (direct) {
        webkit_website_data_manager_set_network_proxy_settings(data, mode, nullptr);
    } else {
        WebKitNetworkProxySettings* settings =
            webkit_network_proxy_settings_new(uri.c_str(), nullptr);
        webkit_website_data_manager_set_network_proxy_settings(data, mode, settings);
        webkit_network_proxy_settings_free(settings);
    }
    // The record is updated only after WebKit has been given the settings, so the next comparison
    // is against what is really in force.
    engine.proxy_applied = true;
    engine.proxy_mode = mode;
    engine.proxy_uri = uri;
}

// Only the proxy bit of the mask is acted on here; any other bits of wkeSettings are ignored.
void Apply(const wkeSettings& settings) {
    if ((settings.mask & WKE_SETTING_PROXY) != 0) {
        ApplyProxy(settings.proxy);
    }
}

}  // namespace

// A function-local static, built on first use. Its views map holds raw pointers that only
// wkeDestroyWebView frees.
Engine& TheEngine() {
    static Engine engine;
    return engine;
}

// Started means the web context exists. wkeInitializeEx creates it, and nothing here clears it.
bool EngineStarted() {
    return TheEngine().context != nullptr;
}

// A linear scan over the live views. It returns null for a WebKit view whose record has already
// been erased by wkeDestroyWebView.
wkeWebViewData* FindView(WebKitWebView* view) {
    for (const auto& [id, data] : TheEngine().views) {
        if (data->view == view) {
            return data;
        }
    }
    return nullptr;
}

// Ids are never reused, so a stale id gives null rather than some later view.
wkeWebViewData* FindView(std::uint64_t id) {
    const auto& views = TheEngine().views;
    const auto it = views.find(id);
    return it == views.end() ? nullptr : it->second;
}

// Quotes, backslashes and control characters are escaped. Because c_str() is passed, any text
// after an embedded zero byte is not included.
std::string JsonQuote(const std::string& text) {
    return Json::valueToQuotedString(text.c_str());
}

}  // namespace lumbra::wke

using namespace lumbra::wke;

// A second call returns at once and ignores its settings; use wkeConfigure to change them later.
WKE_EXPORT void wkeInitializeEx(const wkeSettings* settings) {
    Engine& engine = TheEngine();
    if (engine.context != nullptr) {
        return;
    }
    engine.context = webkit_web_context_new();
    lumbra::web::ApplyPreferredLanguages(engine.context);
    // The native scheme is registered on the context before any view exists, so every view created
    // from it can reach the scheme.
    webkit_web_context_register_uri_scheme(engine.context, kNativeScheme, OnNativeRequest, nullptr,
                                           nullptr);
    // Page script calls natives with a synchronous request from its own
    // origin (often file://), so the scheme must accept cross-origin calls.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(engine.context);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kNativeScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, kNativeScheme);
    // The settings given here are applied first, then any kept from an earlier wkeConfigure. A
    // later proxy setting replaces an earlier one, so the pending settings win when both name a
    // proxy.
    if (settings != nullptr) {
        Apply(*settings);
    }
    if (engine.has_pending_settings) {
        Apply(engine.pending_settings);
        engine.has_pending_settings = false;
    }
}

// Before the engine starts, only the latest settings are kept: each call overwrites
// pending_settings as a whole. A null pointer changes nothing.
WKE_EXPORT void wkeConfigure(const wkeSettings* settings) {
    if (settings == nullptr) {
        return;
    }
    Engine& engine = TheEngine();
    if (engine.context == nullptr) {
        engine.pending_settings = *settings;
        engine.has_pending_settings = true;
        return;
    }
    Apply(*settings);
}

WKE_EXPORT bool wkeIsInitialize(void) {
    return EngineStarted();
}
