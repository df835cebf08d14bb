// Server certificate errors: the browser's handlers decide, possibly later
// through a deferral, whether the page loads anyway. A load that failed on
// its certificate ends first; when the decision is to allow, the
// certificate is accepted for that host (for the rest of the run, as the
// action's name says) and the address is loaded again.

#include "web/webview2/engine/engine.h"

namespace lumbra::webview2::engine {
namespace {

std::string HostOf(const char* uri) {
    if (uri == nullptr) {
        return {};
    }
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) {
        return {};
    }
    const char* host = g_uri_get_host(parsed);
    std::string out = host != nullptr ? host : "";
    g_uri_unref(parsed);
    return out;
}

}  // namespace

void WebView::RaiseCertificateError(const char* uri, GTlsCertificate* certificate) {
    certificate_.reset();
    if (certificate_error_.empty() || certificate == nullptr) {
        return;  // the browser's own rule: the load fails
    }
    auto decision = std::make_shared<CertificateDecision>();
    decision->uri = uri != nullptr ? uri : "";
    decision->host = HostOf(uri);
    decision->certificate = G_TLS_CERTIFICATE(g_object_ref(certificate));
    certificate_ = decision;
    const ComPtr<WebView> keep(this);
    auto args = MakeCertificateErrorArgs(keep, decision);
    for (const auto& handler : certificate_error_.Snapshot()) {
        if (closed()) {
            return;
        }
        handler->Invoke(this, args.get());
    }
    decision->handlers_done = true;
    args.Reset();
    FinishCertificateDecision(decision);
}

void WebView::DeferralCompleted(const std::shared_ptr<CertificateDecision>& decision) {
    FinishCertificateDecision(decision);
}

void WebView::FinishCertificateDecision(const std::shared_ptr<CertificateDecision>& decision) {
    if (decision != certificate_ || closed() || !decision->handlers_done ||
        !decision->load_finished || decision->open_deferrals > 0) {
        return;  // another navigation took over, or the decision is not complete yet
    }
    certificate_.reset();
    if (decision->action == COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW &&
        !decision->host.empty()) {
        webkit_web_context_allow_tls_certificate_for_host(context_, decision->certificate,
                                                          decision->host.c_str());
        webkit_web_view_load_uri(view_, decision->uri.c_str());
        return;
    }
    RaiseNavigationCompleted(false, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID);
}

}  // namespace lumbra::webview2::engine
