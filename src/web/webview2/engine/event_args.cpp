// The arguments the browser's events carry. They live as long as a handler
// keeps a reference; the certificate arguments also hand out deferrals.

#include <json/reader.h>

#include <memory>

#include "web/webview2/engine/engine.h"

namespace lumbra::webview2::engine {
namespace {

// Hands the caller the string CoTaskText makes from `text`. A null `out` gives E_POINTER before
// anything is made. If CoTaskText returns null, `*out` is left null and the result is
// E_OUTOFMEMORY.
HRESULT GiveText(const std::string& text, LPWSTR* out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = CoTaskText(text);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The URI, the user-initiated flag and the id are fixed when the object is made. Only the cancel
// flag changes: handlers set it, and NavigationCancelled reads it back once they have run.
class NavigationStartingArgs final
    : public ComObject<NavigationStartingArgs, ICoreWebView2NavigationStartingEventArgs> {
  public:
    NavigationStartingArgs(std::string uri, bool user_initiated, std::uint64_t id)
        : uri_(std::move(uri)), user_initiated_(user_initiated), id_(id) {}
    HRESULT get_Uri(LPWSTR* uri) override { return GiveText(uri_, uri); }
    HRESULT get_IsUserInitiated(BOOL* user_initiated) override {
        if (user_initiated == nullptr) {
            return E_POINTER;
        }
        *user_initiated = user_initiated_ ? 1 : 0;
        return S_OK;
    }
    HRESULT get_Cancel(BOOL* cancel) override {
        if (cancel == nullptr) {
            return E_POINTER;
        }
        *cancel = cancel_ ? 1 : 0;
        return S_OK;
    }
    // Any nonzero BOOL counts as cancel, so get_Cancel only ever reports 0 or 1, whatever value
    // was put here.
    HRESULT put_Cancel(BOOL cancel) override {
        cancel_ = cancel != 0;
        return S_OK;
    }
    HRESULT get_NavigationId(std::uint64_t* id) override {
        if (id == nullptr) {
            return E_POINTER;
        }
        *id = id_;
        return S_OK;
    }

  private:
    std::string uri_;
    bool user_initiated_;
    std::uint64_t id_;
    // Starts false, so a navigation goes ahead unless some handler cancels it.
    bool cancel_ = false;
};

// Read-only arguments: success, status and id are all fixed when the object is made, and nothing
// here changes them.
class NavigationCompletedArgs final
    : public ComObject<NavigationCompletedArgs, ICoreWebView2NavigationCompletedEventArgs> {
  public:
    NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, std::uint64_t id)
        : success_(success), status_(status), id_(id) {}
    HRESULT get_IsSuccess(BOOL* success) override {
        if (success == nullptr) {
            return E_POINTER;
        }
        *success = success_ ? 1 : 0;
        return S_OK;
    }
    HRESULT get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
        if (status == nullptr) {
            return E_POINTER;
        }
        *status = status_;
        return S_OK;
    }
    HRESULT get_NavigationId(std::uint64_t* id) override {
        if (id == nullptr) {
            return E_POINTER;
        }
        *id = id_;
        return S_OK;
    }

  private:
    bool success_;
    COREWEBVIEW2_WEB_ERROR_STATUS status_;
    std::uint64_t id_;
};

// Keeps the message exactly as the JSON text the page sent, with the source it came from.
class WebMessageArgs final
    : public ComObject<WebMessageArgs, ICoreWebView2WebMessageReceivedEventArgs> {
  public:
    WebMessageArgs(std::string source, std::string json)
        : source_(std::move(source)), json_(std::move(json)) {}
    HRESULT get_Source(LPWSTR* source) override { return GiveText(source_, source); }
    HRESULT get_WebMessageAsJson(LPWSTR* json) override { return GiveText(json_, json); }
    // Parses the stored JSON and succeeds only when the value is a JSON string. For example,
    // "\"hi\"" gives hi, while "42" or "{}" give E_INVALIDARG. `*text` is nulled first, so a
    // failure never leaves an old pointer in it.
    HRESULT TryGetWebMessageAsString(LPWSTR* text) override {
        if (text == nullptr) {
            return E_POINTER;
        }
        *text = nullptr;
        Json::CharReaderBuilder builder;
        // NaN and Infinity are not accepted as JSON here; such a message does not parse and is
        // refused.
        builder["allowSpecialFloats"] = false;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value value;
        if (!ParseJson(*reader, json_, value) || !value.isString()) {
            return E_INVALIDARG;
        }
        return GiveText(value.asString(), text);
    }

  private:
    std::string source_;
    std::string json_;
};

class ForeignNavigationArgs final
    : public ComObject<ForeignNavigationArgs, ICoreWebView2ForeignNavigationEventArgs> {
  public:
    explicit ForeignNavigationArgs(std::string uri) : uri_(std::move(uri)) {}
    HRESULT get_Uri(LPWSTR* uri) override { return GiveText(uri_, uri); }

  private:
    std::string uri_;
};

// One postponement of a certificate decision. Each GetDeferral raises decision->open_deferrals,
// and each deferral lowers it exactly once. The deferral keeps its own reference to the web view,
// so DeferralCompleted can still reach it after the event's arguments are released.
class CertificateDeferral final : public ComObject<CertificateDeferral, ICoreWebView2Deferral> {
  public:
    CertificateDeferral(ComPtr<WebView> web_view, std::shared_ptr<CertificateDecision> decision)
        : web_view_(std::move(web_view)), decision_(std::move(decision)) {}
    HRESULT Complete() override {
        // A second Complete is refused, so each deferral lowers the count only once.
        if (completed_) {
            return E_UNEXPECTED;
        }
        completed_ = true;
        // The count is lowered before the web view is told, so DeferralCompleted already sees the
        // new number of open deferrals.
        --decision_->open_deferrals;
        web_view_->DeferralCompleted(decision_);
        return S_OK;
    }

  private:
    ~CertificateDeferral() override {
        if (!completed_) {
            // A deferral dropped without completing counts as completed, so
            // that the navigation does not wait for ever.
            Complete();
        }
    }
    // The destructor is private; ComObject is a friend so it can destroy the object when its last
    // reference goes.
    friend class ComObject<CertificateDeferral, ICoreWebView2Deferral>;
    ComPtr<WebView> web_view_;
    std::shared_ptr<CertificateDecision> decision_;
    bool completed_ = false;
};

// Shares the CertificateDecision with the web view. The action a handler puts here is written into
// the same object the web view reads, and the request URI comes from it too.
class CertificateErrorArgs final
    : public ComObject<CertificateErrorArgs, ICoreWebView2ServerCertificateErrorDetectedEventArgs> {
  public:
    CertificateErrorArgs(ComPtr<WebView> web_view, std::shared_ptr<CertificateDecision> decision)
        : web_view_(std::move(web_view)), decision_(std::move(decision)) {}
    HRESULT get_ErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
        if (status == nullptr) {
            return E_POINTER;
        }
        *status = COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID;
        return S_OK;
    }
    HRESULT get_RequestUri(LPWSTR* uri) override { return GiveText(decision_->uri, uri); }
    HRESULT get_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION* action) override {
        if (action == nullptr) {
            return E_POINTER;
        }
        *action = decision_->action;
        return S_OK;
    }
    HRESULT put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action) override {
        // Only these three actions are accepted. Any other value is refused, and the decision
        // keeps its previous action.
        if (action != COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW &&
            action != COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL &&
            action != COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT) {
            return E_INVALIDARG;
        }
        decision_->action = action;
        return S_OK;
    }
    HRESULT GetDeferral(ICoreWebView2Deferral** deferral) override {
        if (deferral == nullptr) {
            return E_POINTER;
        }
        // The count is raised before the deferral exists; CertificateDeferral::Complete, or its
        // destructor, lowers it again.
        ++decision_->open_deferrals;
        *deferral = MakeCom<CertificateDeferral>(web_view_, decision_).Detach();
        return S_OK;
    }

  private:
    ComPtr<WebView> web_view_;
    std::shared_ptr<CertificateDecision> decision_;
};

}  // namespace

// Each factory builds the concrete object, then moves its reference into an interface pointer with
// Detach and Adopt instead of copying it.
ComPtr<ICoreWebView2NavigationStartingEventArgs> MakeNavigationStartingArgs(std::string uri,
                                                                            bool user_initiated,
                                                                            std::uint64_t id) {
    return ComPtr<ICoreWebView2NavigationStartingEventArgs>::Adopt(
        MakeCom<NavigationStartingArgs>(std::move(uri), user_initiated, id).Detach());
}

// Null args, a failing get_Cancel or a zero flag all mean the navigation goes ahead. Only a
// successful read of a nonzero flag means it was cancelled.
bool NavigationCancelled(ICoreWebView2NavigationStartingEventArgs* args) {
    BOOL cancel = 0;
    return args != nullptr && Succeeded(args->get_Cancel(&cancel)) && cancel != 0;
}

ComPtr<ICoreWebView2NavigationCompletedEventArgs> MakeNavigationCompletedArgs(
    bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, std::uint64_t id) {
    return ComPtr<ICoreWebView2NavigationCompletedEventArgs>::Adopt(
        MakeCom<NavigationCompletedArgs>(success, status, id).Detach());
}

ComPtr<ICoreWebView2WebMessageReceivedEventArgs> MakeWebMessageArgs(std::string source,
                                                                    std::string json) {
    return ComPtr<ICoreWebView2WebMessageReceivedEventArgs>::Adopt(
        MakeCom<WebMessageArgs>(std::move(source), std::move(json)).Detach());
}

ComPtr<ICoreWebView2ForeignNavigationEventArgs> MakeForeignNavigationArgs(std::string uri) {
    return ComPtr<ICoreWebView2ForeignNavigationEventArgs>::Adopt(
        MakeCom<ForeignNavigationArgs>(std::move(uri)).Detach());
}

ComPtr<ICoreWebView2ServerCertificateErrorDetectedEventArgs> MakeCertificateErrorArgs(
    ComPtr<WebView> web_view, std::shared_ptr<CertificateDecision> decision) {
    return ComPtr<ICoreWebView2ServerCertificateErrorDetectedEventArgs>::Adopt(
        MakeCom<CertificateErrorArgs>(std::move(web_view), std::move(decision)).Detach());
}

}  // namespace lumbra::webview2::engine
