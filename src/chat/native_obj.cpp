/*
 * Gives page script a reference-counted host object whose two methods are reached through
 * IDispatch. GetIDsOfNames maps the two method names to fixed ids, and Invoke checks the argument
 * count and types before calling jsToNative or Fun_Log. A property read stores its member id in
 * the process-wide g_pending and returns the object itself; a later call of DISPID_VALUE takes
 * that id back and sets the slot to 0. Page text goes through PageLogText before it is logged, and
 * each object counts down its own budget of log lines.
 */
#include "chat/native_obj.h"

#include "app/language_file.h"
#include "app/log_file.h"
#include "app/message_dialog.h"
#include "platform/ascii_text.h"
#include "ui/window_registry.h"

namespace lumbra::chat {
namespace {

using namespace lumbra::webview2;

// Process-wide: a property read and the call of its value may come through
// different proxies of the same object.
DISPID g_pending = 0;

bool IsString(const VARIANT& value) {
    return value.vt == VT_BSTR;
}

std::string Utf8(BSTR text) {
    return platform::Utf16ToUtf8(BstrView(text));
}

bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string PageLogText(std::u16string_view text) {
    std::u16string kept;
    std::size_t characters = 0;
    // The limit counts code points rather than UTF-16 units, so a surrogate pair is one character,
    // and skipped control characters do not count; "a\nb" keeps "ab", which is two characters.
    for (std::size_t pos = 0; pos < text.size() && characters < kPageLogChars;) {
        const std::size_t start = pos;
        const char32_t c = platform::NextCodePoint(text, pos);
        if (IsControl(c)) {
            // NextCodePoint has already moved pos past the skipped character, so the loop still
            // advances.
            continue;
        }
        kept.append(text.substr(start, pos - start));
        ++characters;
    }
    return platform::Utf16ToUtf8(kept);
}

ComPtr<IDispatch> CreateNativeObj(ui::WindowHandle owner) {
    // The object counts its own references and deletes itself at the last
    // Release; the one reference of its creation goes to the caller.
    return ComPtr<IDispatch>::Adopt(static_cast<IDispatch*>(new NativeObj(owner)));
}

DISPID PendingDispatchId() {
    return g_pending;
}

void ResetPendingDispatchIdForTesting() {
    g_pending = 0;
}

HRESULT NativeObj::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    // Both identity queries get the same INativeObj pointer, and each successful query adds one
    // reference.
    if (iid == InterfaceIdOf<webview2::IUnknown>::value || iid == IID_INativeObj) {
        *object = static_cast<INativeObj*>(this);
    } else if (iid == InterfaceIdOf<IDispatch>::value) {
        *object = static_cast<IDispatch*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

std::uint32_t NativeObj::AddRef() {
    return ++references_;
}

std::uint32_t NativeObj::Release() {
    const std::uint32_t left = --references_;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT NativeObj::jsToNative(BSTR name, BSTR value, VARIANT* result) {
    if (result == nullptr) {
        return E_POINTER;
    }
    // The result is left empty, so script receives nothing from either command, and an unknown
    // name is not treated as an error.
    VariantClear(result);
    const std::u16string_view command = BstrView(name);
    if (command == u"alert") {
        app::ShowMessage(owner_, Utf8(value), app::GetText("Error", "Message"), app::MB_ICONERROR,
                         false);
    } else if (command == u"J2N_CloseWindow") {
        ui::PostMessage(owner_, ui::WM_CLOSE);
    }
    return S_OK;
}

HRESULT NativeObj::Fun_Log(BSTR text, VARIANT* result) {
    if (result == nullptr) {
        return E_POINTER;
    }
    if (log_lines_left_ <= 0) {
        return S_OK;
    }
    // Budget trace with kPageLogLines at 1000: calls 1 to 999 log page text, call 1000 writes only
    // the notice, and from call 1001 on the early return drops everything.
    if (--log_lines_left_ == 0) {
        app::LogLine("[Parlette]:the page wrote %d lines; later ones are dropped\r\n",
                     kPageLogLines);
        return S_OK;
    }
    app::LogLine("[Parlette]:%s\r\n", PageLogText(BstrView(text)).c_str());
    return S_OK;
}

HRESULT NativeObj::GetTypeInfoCount(std::uint32_t*) {
    return E_NOTIMPL;
}

HRESULT NativeObj::GetTypeInfo(std::uint32_t, std::uint32_t, void**) {
    return E_NOTIMPL;
}

HRESULT NativeObj::GetIDsOfNames(REFIID, LPWSTR* names, std::uint32_t count, std::uint32_t,
                                 DISPID* ids) {
    // A zero count succeeds even with null arrays.
    if (count != 0 && (names == nullptr || ids == nullptr)) {
        return E_POINTER;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string name =
            names[i] != nullptr ? platform::Utf16ToUtf8(std::u16string_view(names[i])) : "";
        if (platform::EqualsIgnoreAsciiCase(name, "jsToNative")) {
            ids[i] = kDispidJsToNative;
        } else if (platform::EqualsIgnoreAsciiCase(name, "Fun_Log")) {
            ids[i] = kDispidFunLog;
        } else {
            // Ids resolved before the unknown name keep their values; that entry and every later
            // one become DISPID_UNKNOWN.
            for (std::uint32_t rest = i; rest < count; ++rest) {
                ids[rest] = DISPID_UNKNOWN;
            }
            return DISP_E_UNKNOWNNAME;
        }
    }
    return S_OK;
}

HRESULT NativeObj::Invoke(DISPID member, REFIID, std::uint32_t, std::uint16_t flags,
                          DISPPARAMS* params, VARIANT* result, EXCEPINFO*, std::uint32_t*) {
    if (flags == DISPATCH_PROPERTYGET) {
        // The slot is set even when result is null; the returned reference belongs to the caller.
        g_pending = member;
        if (result != nullptr) {
            result->vt = VT_DISPATCH;
            result->pdispVal = static_cast<IDispatch*>(this);
            AddRef();
        }
        return S_OK;
    }
    if (member == DISPID_VALUE) {
        // A second call of the value without a new read finds 0, which matches neither id, so
        // nothing is called.
        member = g_pending;
        g_pending = 0;
    }
    const std::uint32_t count = params != nullptr ? params->cArgs : 0;
    const VARIANT* args = params != nullptr ? params->rgvarg : nullptr;
    try {
        // Arguments arrive last first: the name is the last entry.
        if (member == kDispidJsToNative && count == 2 && args != nullptr && IsString(args[0]) &&
            IsString(args[1])) {
            // A wrong argument count or a non-string argument matches no branch, and the call is
            // skipped silently.
            jsToNative(args[1].bstrVal, args[0].bstrVal, result);
        } else if (member == kDispidFunLog && count == 1 && args != nullptr && IsString(args[0])) {
            Fun_Log(args[0].bstrVal, result);
        }
    } catch (...) {
        // Type 5: an exception that is no hardware fault (those end the
        // process through the fatal-signal handler instead).
        app::LogLine("Type=%d File=%s Line=%d", 5, __FILE__, __LINE__);
    }
    // Whatever the method returned is ignored, so script is always told the call succeeded.
    return S_OK;
}

}  // namespace lumbra::chat
