#pragma once
// The browser runtime's programming interface: reference-counted objects
// reached through abstract interfaces, in the manner of the component model
// the design's browser runtime uses. The chat window, the UI library's
// control, the plug-in wovenweb2.so and the engine library msedge.dll all
// meet here, so every type of this header keeps its layout: interfaces add
// slots only at their end, and memory handed across (texts, variants) is
// allocated with malloc and released with free by whichever side owns it.
//
// Threads: every call is made on the user-interface thread, and every
// completion and event arrives there.
//
// Texts are UTF-16 (char16_t) at this boundary, as the design's interface
// has them; callers convert with platform/text_conversion.h.

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace lumbra::webview2 {

using HRESULT = std::int32_t;
using BOOL = std::int32_t;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;

constexpr HRESULT MakeFailure(std::uint32_t code) {
    return static_cast<HRESULT>(code);
}
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeFailure(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = MakeFailure(0x80004002u);
inline constexpr HRESULT E_POINTER = MakeFailure(0x80004003u);
inline constexpr HRESULT E_ABORT = MakeFailure(0x80004004u);
inline constexpr HRESULT E_FAIL = MakeFailure(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = MakeFailure(0x8000FFFFu);
inline constexpr HRESULT E_INVALIDARG = MakeFailure(0x80070057u);
inline constexpr HRESULT E_OUTOFMEMORY = MakeFailure(0x8007000Eu);
// No runtime where one was looked for (the system's "file not found").
inline constexpr HRESULT E_RUNTIME_NOT_FOUND = MakeFailure(0x80070002u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeFailure(0x80020003u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = MakeFailure(0x80020006u);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeFailure(0x8002000Eu);

constexpr bool Succeeded(HRESULT result) {
    return result >= 0;
}
constexpr bool Failed(HRESULT result) {
    return result < 0;
}

struct GUID {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
    friend bool operator==(const GUID& a, const GUID& b) {
        return std::memcmp(&a, &b, sizeof(GUID)) == 0;
    }
};
using REFIID = const GUID&;

inline constexpr GUID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID IID_IDispatch = {
    0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// ---------------------------------------------------------------- Memory
// Texts returned through an LPWSTR* out-parameter are allocated with
// CoTaskMemAlloc and released by the caller with CoTaskMemFree.
inline void* CoTaskMemAlloc(std::size_t bytes) {
    return std::malloc(bytes);
}
inline void CoTaskMemFree(void* block) {
    std::free(block);
}

// A counted UTF-16 text with its length (in bytes) stored just before the
// first unit and a terminating zero after the last one.
using BSTR = char16_t*;

inline BSTR SysAllocStringLen(const char16_t* text, std::uint32_t units) {
    auto* block = static_cast<std::uint32_t*>(
        std::malloc(sizeof(std::uint32_t) + (std::size_t(units) + 1) * sizeof(char16_t)));
    if (block == nullptr) {
        return nullptr;
    }
    block[0] = units * static_cast<std::uint32_t>(sizeof(char16_t));
    auto* out = reinterpret_cast<char16_t*>(block + 1);
    if (text != nullptr && units != 0) {
        std::memcpy(out, text, units * sizeof(char16_t));
    } else if (units != 0) {
        std::memset(out, 0, units * sizeof(char16_t));
    }
    out[units] = u'\0';
    return out;
}
// BSTR is the interface's own type for a text, const or not.
inline std::uint32_t SysStringLen(BSTR text) {  // NOLINT(readability-non-const-parameter)
    return text == nullptr ? 0
                           : reinterpret_cast<const std::uint32_t*>(text)[-1] /
                                 static_cast<std::uint32_t>(sizeof(char16_t));
}
inline void SysFreeString(BSTR text) {
    if (text != nullptr) {
        std::free(reinterpret_cast<std::uint32_t*>(text) - 1);
    }
}

// ---------------------------------------------------------------- Objects

class IUnknown {
  public:
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

  protected:
    ~IUnknown() = default;  // objects end through Release
};

class IDispatch;

enum VARTYPE : std::uint16_t {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I4 = 3,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
};
inline constexpr std::int16_t VARIANT_TRUE = -1;
inline constexpr std::int16_t VARIANT_FALSE = 0;

struct VARIANT {
    std::uint16_t vt;
    std::uint16_t reserved1;
    std::uint16_t reserved2;
    std::uint16_t reserved3;
    union {
        std::int32_t lVal;
        double dblVal;
        std::int16_t boolVal;
        BSTR bstrVal;
        IDispatch* pdispVal;
        IUnknown* punkVal;
    };
};

inline void VariantInit(VARIANT* value) {
    std::memset(value, 0, sizeof(VARIANT));
}
// Releases what the variant holds and empties it.
inline HRESULT VariantClear(VARIANT* value);

using DISPID = std::int32_t;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_UNKNOWN = -1;

inline constexpr std::uint16_t DISPATCH_METHOD = 1;
inline constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;

// Arguments of one call, in reverse order: the last argument comes first.
struct DISPPARAMS {
    VARIANT* rgvarg;
    DISPID* rgdispidNamedArgs;
    std::uint32_t cArgs;
    std::uint32_t cNamedArgs;
};
struct EXCEPINFO;  // never filled here

class IDispatch : public IUnknown {
  public:
    virtual HRESULT GetTypeInfoCount(std::uint32_t* count) = 0;
    virtual HRESULT GetTypeInfo(std::uint32_t index, std::uint32_t lcid, void** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID iid, LPWSTR* names, std::uint32_t count,
                                  std::uint32_t lcid, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID member, REFIID iid, std::uint32_t lcid, std::uint16_t flags,
                           DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                           std::uint32_t* argument_error) = 0;

  protected:
    ~IDispatch() = default;
};

inline HRESULT VariantClear(VARIANT* value) {
    if (value == nullptr) {
        return E_POINTER;
    }
    switch (value->vt) {
        case VT_BSTR:
            SysFreeString(value->bstrVal);
            break;
        case VT_DISPATCH:
            if (value->pdispVal != nullptr) {
                value->pdispVal->Release();
            }
            break;
        case VT_UNKNOWN:
            if (value->punkVal != nullptr) {
                value->punkVal->Release();
            }
            break;
        default:
            break;
    }
    VariantInit(value);
    return S_OK;
}

// ---------------------------------------------------------------- Browser

struct EventRegistrationToken {
    std::int64_t value;
};

enum COREWEBVIEW2_WEB_ERROR_STATUS : std::int32_t {
    COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN = 0,
    COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID = 5,
    COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE = 6,
    COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT = 7,
    COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED = 9,
    COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET = 10,
    COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT = 12,
    COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED = 13,
    COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED = 14,
};

enum COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION : std::int32_t {
    COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW = 0,
    COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL = 1,
    COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT = 2,
};

class ICoreWebView2;
class ICoreWebView2Controller;
class ICoreWebView2Environment;

class ICoreWebView2Deferral : public IUnknown {
  public:
    virtual HRESULT Complete() = 0;

  protected:
    ~ICoreWebView2Deferral() = default;
};

class ICoreWebView2Settings : public IUnknown {
  public:
    virtual HRESULT get_AreDefaultContextMenusEnabled(BOOL* enabled) = 0;
    virtual HRESULT put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
    virtual HRESULT get_IsWebMessageEnabled(BOOL* enabled) = 0;
    virtual HRESULT put_IsWebMessageEnabled(BOOL enabled) = 0;
    virtual HRESULT get_AreHostObjectsAllowed(BOOL* allowed) = 0;
    virtual HRESULT put_AreHostObjectsAllowed(BOOL allowed) = 0;

  protected:
    ~ICoreWebView2Settings() = default;
};

class ICoreWebView2NavigationStartingEventArgs : public IUnknown {
  public:
    virtual HRESULT get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT get_IsUserInitiated(BOOL* user_initiated) = 0;
    virtual HRESULT get_Cancel(BOOL* cancel) = 0;
    virtual HRESULT put_Cancel(BOOL cancel) = 0;
    virtual HRESULT get_NavigationId(std::uint64_t* id) = 0;

  protected:
    ~ICoreWebView2NavigationStartingEventArgs() = default;
};

class ICoreWebView2NavigationCompletedEventArgs : public IUnknown {
  public:
    virtual HRESULT get_IsSuccess(BOOL* success) = 0;
    virtual HRESULT get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) = 0;
    virtual HRESULT get_NavigationId(std::uint64_t* id) = 0;

  protected:
    ~ICoreWebView2NavigationCompletedEventArgs() = default;
};

class ICoreWebView2WebMessageReceivedEventArgs : public IUnknown {
  public:
    virtual HRESULT get_Source(LPWSTR* source) = 0;
    virtual HRESULT get_WebMessageAsJson(LPWSTR* json) = 0;
    // Fails with E_INVALIDARG when the page posted anything but a string.
    virtual HRESULT TryGetWebMessageAsString(LPWSTR* text) = 0;

  protected:
    ~ICoreWebView2WebMessageReceivedEventArgs() = default;
};

class ICoreWebView2ServerCertificateErrorDetectedEventArgs : public IUnknown {
  public:
    virtual HRESULT get_ErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) = 0;
    virtual HRESULT get_RequestUri(LPWSTR* uri) = 0;
    virtual HRESULT get_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION* action) = 0;
    virtual HRESULT put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action) = 0;
    // The action counts once the deferral is completed, not when the
    // handler returns.
    virtual HRESULT GetDeferral(ICoreWebView2Deferral** deferral) = 0;

  protected:
    ~ICoreWebView2ServerCertificateErrorDetectedEventArgs() = default;
};

class ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : public IUnknown {
  public:
    virtual HRESULT Invoke(HRESULT result, ICoreWebView2Environment* environment) = 0;

  protected:
    ~ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler() = default;
};

class ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : public IUnknown {
  public:
    virtual HRESULT Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;

  protected:
    ~ICoreWebView2CreateCoreWebView2ControllerCompletedHandler() = default;
};

class ICoreWebView2ExecuteScriptCompletedHandler : public IUnknown {
  public:
    // `json` is the script's value as JSON ("null" for undefined).
    virtual HRESULT Invoke(HRESULT result, LPCWSTR json) = 0;

  protected:
    ~ICoreWebView2ExecuteScriptCompletedHandler() = default;
};

class ICoreWebView2NavigationStartingEventHandler : public IUnknown {
  public:
    virtual HRESULT Invoke(ICoreWebView2* sender,
                           ICoreWebView2NavigationStartingEventArgs* args) = 0;

  protected:
    ~ICoreWebView2NavigationStartingEventHandler() = default;
};

class ICoreWebView2NavigationCompletedEventHandler : public IUnknown {
  public:
    virtual HRESULT Invoke(ICoreWebView2* sender,
                           ICoreWebView2NavigationCompletedEventArgs* args) = 0;

  protected:
    ~ICoreWebView2NavigationCompletedEventHandler() = default;
};

class ICoreWebView2WebMessageReceivedEventHandler : public IUnknown {
  public:
    virtual HRESULT Invoke(ICoreWebView2* sender,
                           ICoreWebView2WebMessageReceivedEventArgs* args) = 0;

  protected:
    ~ICoreWebView2WebMessageReceivedEventHandler() = default;
};

class ICoreWebView2ServerCertificateErrorDetectedEventHandler : public IUnknown {
  public:
    virtual HRESULT Invoke(ICoreWebView2* sender,
                           ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) = 0;

  protected:
    ~ICoreWebView2ServerCertificateErrorDetectedEventHandler() = default;
};

class ICoreWebView2 : public IUnknown {
  public:
    virtual HRESULT get_Settings(ICoreWebView2Settings** settings) = 0;
    virtual HRESULT get_Source(LPWSTR* uri) = 0;
    virtual HRESULT Navigate(LPCWSTR uri) = 0;
    virtual HRESULT Reload() = 0;
    virtual HRESULT Stop() = 0;
    // Runs the script in the top document; the handler may be null.
    virtual HRESULT ExecuteScript(LPCWSTR script,
                                  ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
    // The page's "message" listeners receive the parsed JSON value.
    virtual HRESULT PostWebMessageAsJson(LPCWSTR json) = 0;
    virtual HRESULT PostWebMessageAsString(LPCWSTR text) = 0;
    virtual HRESULT add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                           EventRegistrationToken* token) = 0;
    virtual HRESULT remove_NavigationStarting(EventRegistrationToken token) = 0;
    virtual HRESULT add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                            EventRegistrationToken* token) = 0;
    virtual HRESULT remove_NavigationCompleted(EventRegistrationToken token) = 0;
    virtual HRESULT add_FrameNavigationCompleted(
        ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;
    virtual HRESULT add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                           EventRegistrationToken* token) = 0;
    virtual HRESULT remove_WebMessageReceived(EventRegistrationToken token) = 0;
    // Page script reaches the object as chrome.webview.hostObjects.<name>
    // (calls return promises) and chrome.webview.hostObjects.sync.<name>.
    // The variant must hold VT_DISPATCH.
    virtual HRESULT AddHostObjectToScript(LPCWSTR name, VARIANT* object) = 0;
    virtual HRESULT RemoveHostObjectFromScript(LPCWSTR name) = 0;

  protected:
    ~ICoreWebView2() = default;
};

// {6DAA4F10-4A90-4753-8898-77C5DF534165}
inline constexpr GUID IID_ICoreWebView2_14 = {
    0x6DAA4F10, 0x4A90, 0x4753, {0x88, 0x98, 0x77, 0xC5, 0xDF, 0x53, 0x41, 0x65}};

class ICoreWebView2_14 : public ICoreWebView2 {
  public:
    virtual HRESULT add_ServerCertificateErrorDetected(
        ICoreWebView2ServerCertificateErrorDetectedEventHandler* handler,
        EventRegistrationToken* token) = 0;
    virtual HRESULT remove_ServerCertificateErrorDetected(EventRegistrationToken token) = 0;

  protected:
    ~ICoreWebView2_14() = default;
};

class ICoreWebView2ForeignNavigationEventArgs : public IUnknown {
  public:
    // The address of the refused document (after redirects).
    virtual HRESULT get_Uri(LPWSTR* uri) = 0;

  protected:
    ~ICoreWebView2ForeignNavigationEventArgs() = default;
};

class ICoreWebView2ForeignNavigationEventHandler : public IUnknown {
  public:
    virtual HRESULT Invoke(ICoreWebView2* sender,
                           ICoreWebView2ForeignNavigationEventArgs* args) = 0;

  protected:
    ~ICoreWebView2ForeignNavigationEventHandler() = default;
};

// {9F3C2A71-5B0E-4C8D-A1E6-2D74B8C05F13}
inline constexpr GUID IID_ICoreWebView2OriginLock = {
    0x9F3C2A71, 0x5B0E, 0x4C8D, {0xA1, 0xE6, 0x2D, 0x74, 0xB8, 0xC0, 0x5F, 0x13}};

// Keeps a browser to the pages of one origin (scheme, host and port). While
// an origin is locked:
//  - window.chrome.webview (messages both ways, host objects) exists only in
//    the top document, and only while that document is of the locked origin;
//    a message or host-object call that arrives from anywhere else (a
//    subframe, another origin, a document that has since been replaced) is
//    dropped;
//  - a top-level document of any other origin is refused before it is shown
//    (the navigation completes as cancelled) and the ForeignNavigationRefused
//    handlers hear of its address, so that the host can open it elsewhere.
// Without a lock every top document gets the bridge, as in the runtime this
// interface extends; subframes never do.
class ICoreWebView2OriginLock : public IUnknown {
  public:
    // `origin` is any address of the origin ("http://127.0.0.1:18789/?a=b"
    // locks "http://127.0.0.1:18789"); empty text lifts the lock. An address
    // without a host (file:, about:, data:) is E_INVALIDARG. Locking takes the
    // bridge away from the document shown now; the next document of the
    // origin gets it.
    virtual HRESULT put_LockedOrigin(LPCWSTR origin) = 0;
    // The locked origin as pages see it (location.origin), or empty text.
    virtual HRESULT get_LockedOrigin(LPWSTR* origin) = 0;
    virtual HRESULT add_ForeignNavigationRefused(
        ICoreWebView2ForeignNavigationEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT remove_ForeignNavigationRefused(EventRegistrationToken token) = 0;

  protected:
    ~ICoreWebView2OriginLock() = default;
};

class ICoreWebView2Controller : public IUnknown {
  public:
    virtual HRESULT get_CoreWebView2(ICoreWebView2** web_view) = 0;
    virtual HRESULT get_IsVisible(BOOL* visible) = 0;
    virtual HRESULT put_IsVisible(BOOL visible) = 0;
    // Takes the browser out of its parent; the browser ends with the last
    // reference to it.
    virtual HRESULT Close() = 0;

  protected:
    ~ICoreWebView2Controller() = default;
};

class ICoreWebView2Environment : public IUnknown {
  public:
    // `parent` is the toolkit container (a GtkContainer*) the browser fills.
    virtual HRESULT CreateCoreWebView2Controller(
        void* parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    virtual HRESULT get_BrowserVersionString(LPWSTR* version) = 0;

  protected:
    ~ICoreWebView2Environment() = default;
};

class ICoreWebView2EnvironmentOptions;  // no options are defined here

// ---------------------------------------------------------------- Entry points

// Of the plug-in wovenweb2.so (the runtime's loader): an empty or null
// browser folder means the runtime installed on the system, a folder the
// private runtime whose engine library msedge.dll lies in it. The call fails
// at once when no runtime is found; otherwise the handler gets the outcome
// later.
using CreateCoreWebView2EnvironmentWithOptionsFunction =
    HRESULT (*)(LPCWSTR browser_executable_folder, LPCWSTR user_data_folder,
                ICoreWebView2EnvironmentOptions* options,
                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
inline constexpr char kCreateEnvironmentEntry[] = "CreateCoreWebView2EnvironmentWithOptions";

// Of an engine library (msedge.dll of a private runtime).
using CreateWebViewEngineEnvironmentFunction = HRESULT (*)(
    LPCWSTR user_data_folder, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
inline constexpr char kEngineEntry[] = "CreateWebViewEngineEnvironment";

inline constexpr char kEngineLibraryName[] = "msedge.dll";
inline constexpr char kPluginLibraryName[] = "wovenweb2.so";

// Test switch: when this environment variable is set to anything but "" or
// "0", the installed runtime counts as absent, so tests can take the paths
// of a machine that has none.
inline constexpr char kNoInstalledRuntimeSwitch[] = "LUMBRA_TEST_NO_INSTALLED_WEBVIEW";

// ---------------------------------------------------------------- Interface ids

// The id QueryInterface knows an interface by: InterfaceIdOf<ICoreWebView2>::value.
template <typename Interface>
struct InterfaceIdOf;

#define LUMBRA_WEBVIEW2_IID(Interface, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)    \
    template <>                                                                       \
    struct InterfaceIdOf<Interface> {                                                 \
        static constexpr GUID value = {d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}}; \
    };
LUMBRA_WEBVIEW2_IID(IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                    0x46)
LUMBRA_WEBVIEW2_IID(IDispatch, 0x00020400, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                    0x46)
LUMBRA_WEBVIEW2_IID(ICoreWebView2_14, 0x6DAA4F10, 0x4A90, 0x4753, 0x88, 0x98, 0x77, 0xC5, 0xDF,
                    0x53, 0x41, 0x65)
LUMBRA_WEBVIEW2_IID(ICoreWebView2OriginLock, 0x9F3C2A71, 0x5B0E, 0x4C8D, 0xA1, 0xE6, 0x2D, 0x74,
                    0xB8, 0xC0, 0x5F, 0x13)
LUMBRA_WEBVIEW2_IID(ICoreWebView2ForeignNavigationEventArgs, 0x4E81D2B6, 0x93A7, 0x4F0C, 0xB5, 0x2E,
                    0x7A, 0x16, 0xC9, 0x3D, 0x58, 0xE4)
LUMBRA_WEBVIEW2_IID(ICoreWebView2ForeignNavigationEventHandler, 0xC2A5F0E9, 0x1D64, 0x4B3A, 0x8F,
                    0x97, 0x30, 0xE2, 0x5B, 0x7C, 0xA1, 0x46)
LUMBRA_WEBVIEW2_IID(ICoreWebView2Deferral, 0xF0C52812, 0x3B80, 0x4F88, 0xBA, 0x6D, 0xE3, 0xDA, 0x35,
                    0x76, 0x9D, 0x81)
LUMBRA_WEBVIEW2_IID(ICoreWebView2Settings, 0x83463C5A, 0xC9E5, 0x4DD4, 0x82, 0xF4, 0xDE, 0xBB, 0x4A,
                    0xAB, 0x69, 0xE6)
LUMBRA_WEBVIEW2_IID(ICoreWebView2NavigationStartingEventArgs, 0x7584A53F, 0x6E0F, 0x48AE, 0x97,
                    0x01, 0x6F, 0x0E, 0x76, 0x93, 0xAC, 0x19)
LUMBRA_WEBVIEW2_IID(ICoreWebView2NavigationCompletedEventArgs, 0x87155712, 0xB56C, 0x41A9, 0x9C,
                    0x0D, 0xD3, 0x36, 0x4A, 0x46, 0xC8, 0x86)
LUMBRA_WEBVIEW2_IID(ICoreWebView2WebMessageReceivedEventArgs, 0x71D3B516, 0x8332, 0x425A, 0xB7,
                    0x4E, 0x81, 0x8E, 0x35, 0x4A, 0x09, 0x73)
LUMBRA_WEBVIEW2_IID(ICoreWebView2ServerCertificateErrorDetectedEventArgs, 0x3D57F876, 0x0A24,
                    0x48BB, 0xBE, 0x83, 0x04, 0x31, 0x94, 0xDF, 0x0E, 0xDC)
LUMBRA_WEBVIEW2_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, 0x99643B4E, 0x4804,
                    0x41CE, 0x91, 0xF5, 0x57, 0xCA, 0x8C, 0x2F, 0xCB, 0xB9)
LUMBRA_WEBVIEW2_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 0xCE4D6417, 0x19CC,
                    0x4281, 0x8B, 0x8F, 0xDA, 0xFF, 0xB2, 0x08, 0x02, 0x4E)
LUMBRA_WEBVIEW2_IID(ICoreWebView2ExecuteScriptCompletedHandler, 0x00C67E51, 0x439D, 0x4BE7, 0xAE,
                    0x34, 0x60, 0xAF, 0xC8, 0xBB, 0x90, 0xE6)
LUMBRA_WEBVIEW2_IID(ICoreWebView2NavigationStartingEventHandler, 0xF4D64FCF, 0x77E8, 0x45B1, 0x9C,
                    0xD7, 0x73, 0x20, 0x02, 0xB7, 0x6A, 0x71)
LUMBRA_WEBVIEW2_IID(ICoreWebView2NavigationCompletedEventHandler, 0x31A5C8EB, 0x8C44, 0x489F, 0xAF,
                    0xC7, 0x37, 0x16, 0xDB, 0x02, 0xD9, 0xA8)
LUMBRA_WEBVIEW2_IID(ICoreWebView2WebMessageReceivedEventHandler, 0x7690E083, 0x4CDB, 0x4290, 0x87,
                    0x0D, 0xBF, 0x31, 0x1C, 0xAC, 0x4F, 0x2D)
LUMBRA_WEBVIEW2_IID(ICoreWebView2ServerCertificateErrorDetectedEventHandler, 0x9223719B, 0x1276,
                    0x4D45, 0x8D, 0x24, 0x45, 0x6E, 0x9B, 0x19, 0x4A, 0x58)
LUMBRA_WEBVIEW2_IID(ICoreWebView2, 0x081F6009, 0xFA16, 0x4F49, 0xAF, 0xEE, 0xE5, 0xFE, 0x84, 0x15,
                    0x63, 0xC5)
LUMBRA_WEBVIEW2_IID(ICoreWebView2Controller, 0xE694AFA5, 0x6044, 0x46C9, 0x92, 0x06, 0xF9, 0x43,
                    0xF1, 0xF1, 0x25, 0x33)
LUMBRA_WEBVIEW2_IID(ICoreWebView2Environment, 0xDAE93E38, 0x1756, 0x49B0, 0xA6, 0xA7, 0x21, 0x1C,
                    0xA1, 0x89, 0xE1, 0x2E)
#undef LUMBRA_WEBVIEW2_IID

}  // namespace lumbra::webview2
