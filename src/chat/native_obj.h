#pragma once
// The object page script reaches as chrome.webview.hostObjects.NativeObj
// (and its synchronous form): two methods, and nothing else of the program.
//
//   jsToNative(name, value)  a small command channel, names exact:
//       "alert"            the program's message box with the value as text
//                          and the language text "Error" as title
//       "J2N_CloseWindow"  closes the window (as the close button does)
//       anything else      nothing
//   Fun_Log(text)            one line "[Parlette]:<text>" in the log
//
// What a page logs is the page's text in the program's log: it must not
// forge lines (control characters, CR and LF included, are taken out), nor
// fill the disk (each text is cut to kPageLogChars characters, and an object
// writes at most kPageLogLines lines, then one line saying that later ones
// are dropped).
//
// Dispatch rules: member names are matched without regard to case
// (jsToNative 257, Fun_Log 273); a call needs exactly the right number of
// string arguments, otherwise nothing happens; every call reports success to
// script and yields nothing; an exception inside a method is logged and
// never reaches script. Script engines that first read a member as a
// property and then call the value they got are served through one
// process-wide pending slot: the read returns the object itself and
// remembers the member, the call of the object's default member takes it.
//
// The browser calls the object on the UI thread only.

#include "ui/messages.h"
#include "web/webview2/api/com_support.h"

namespace lumbra::chat {

inline constexpr std::size_t kPageLogChars = 480;
inline constexpr int kPageLogLines = 1000;

// The page's text as it goes into the log: UTF-8, without control
// characters (C0, DEL, C1, the line and paragraph separators), cut to
// kPageLogChars characters.
std::string PageLogText(std::u16string_view text);

inline constexpr webview2::DISPID kDispidJsToNative = 257;
inline constexpr webview2::DISPID kDispidFunLog = 273;

// {D8B29CEA-4162-4D88-AFDA-B601D88A45F8}
inline constexpr webview2::GUID IID_INativeObj = {
    0xD8B29CEA, 0x4162, 0x4D88, {0xAF, 0xDA, 0xB6, 0x01, 0xD8, 0x8A, 0x45, 0xF8}};

class INativeObj : public webview2::IUnknown {
  public:
    virtual webview2::HRESULT jsToNative(webview2::BSTR name, webview2::BSTR value,
                                         webview2::VARIANT* result) = 0;
    virtual webview2::HRESULT Fun_Log(webview2::BSTR text, webview2::VARIANT* result) = 0;
    virtual ~INativeObj() = default;
};

class NativeObj final : public INativeObj, public webview2::IDispatch {
  public:
    // `owner` is the window that holds the browser (Parlette's main window).
    explicit NativeObj(ui::WindowHandle owner) : owner_(owner) {}

    // ---- IUnknown (one object identity for both interfaces)
    webview2::HRESULT QueryInterface(webview2::REFIID iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    // ---- INativeObj
    webview2::HRESULT jsToNative(webview2::BSTR name, webview2::BSTR value,
                                 webview2::VARIANT* result) override;
    webview2::HRESULT Fun_Log(webview2::BSTR text, webview2::VARIANT* result) override;

    // ---- IDispatch
    webview2::HRESULT GetTypeInfoCount(std::uint32_t* count) override;
    webview2::HRESULT GetTypeInfo(std::uint32_t index, std::uint32_t lcid, void** info) override;
    webview2::HRESULT GetIDsOfNames(webview2::REFIID iid, webview2::LPWSTR* names,
                                    std::uint32_t count, std::uint32_t lcid,
                                    webview2::DISPID* ids) override;
    webview2::HRESULT Invoke(webview2::DISPID member, webview2::REFIID iid, std::uint32_t lcid,
                             std::uint16_t flags, webview2::DISPPARAMS* params,
                             webview2::VARIANT* result, webview2::EXCEPINFO* exception,
                             std::uint32_t* argument_error) override;

    ui::WindowHandle owner() const { return owner_; }

  private:
    ~NativeObj() override = default;

    std::uint32_t references_ = 1;
    void* reserved_ = nullptr;  // stays null
    ui::WindowHandle owner_;
    int log_lines_left_ = kPageLogLines;
};

// A new object for the browser of `owner`, as its dispatch interface; the
// object ends with the last reference to it.
webview2::ComPtr<webview2::IDispatch> CreateNativeObj(ui::WindowHandle owner);

// The pending slot, for tests: the member a property read remembered (0:
// none).
webview2::DISPID PendingDispatchId();
void ResetPendingDispatchIdForTesting();

}  // namespace lumbra::chat
