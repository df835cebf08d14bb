#pragma once
// Helpers for the objects of webview2_api.h: an owning interface pointer, a
// base that implements reference counting and QueryInterface for a class,
// and conversions of the texts and variants that cross the interface.

#include <atomic>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/text_conversion.h"
#include "web/webview2/api/webview2_api.h"

namespace lumbra::webview2 {

// Holds one reference to an object and releases it once.
template <typename T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Adds a reference of its own.
    explicit ComPtr(T* object) : object_(object) {
        if (object_ != nullptr) {
            object_->AddRef();
        }
    }
    ComPtr(const ComPtr& other) : ComPtr(other.object_) {}
    ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~ComPtr() { Reset(); }

    // Takes over a reference the caller already holds (a new object, or an
    // out-parameter filled by the callee).
    static ComPtr Adopt(T* object) {
        ComPtr owner;
        owner.object_ = object;
        return owner;
    }

    void Reset() {
        if (object_ != nullptr) {
            std::exchange(object_, nullptr)->Release();
        }
    }
    // For out-parameters: releases the current object first.
    T** Put() {
        Reset();
        return &object_;
    }
    // Hands the reference to the caller.
    T* Detach() { return std::exchange(object_, nullptr); }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // The object's other interface, or empty when it has none.
    template <typename U>
    ComPtr<U> As() const {
        ComPtr<U> other;
        if (object_ != nullptr) {
            object_->QueryInterface(InterfaceIdOf<U>::value, reinterpret_cast<void**>(other.Put()));
        }
        return other;
    }

  private:
    T* object_ = nullptr;
};

// Reference counting and QueryInterface for a class implementing the listed
// interfaces (each derived from IUnknown). The count starts at 1: the
// creator owns the first reference. The object deletes itself at 0.
template <typename Self, typename... Interfaces>
class ComObject : public Interfaces... {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (iid == InterfaceIdOf<IUnknown>::value) {
            *object = static_cast<IUnknown*>(static_cast<FirstInterface*>(this));
        } else {
            (void)(TryInterface<Interfaces>(iid, object) || ...);
        }
        if (*object == nullptr) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++references_; }
    std::uint32_t Release() override {
        const std::uint32_t left = --references_;
        if (left == 0) {
            delete static_cast<Self*>(this);
        }
        return left;
    }

  protected:
    ComObject() = default;
    virtual ~ComObject() = default;

  private:
    using FirstInterface = std::tuple_element_t<0, std::tuple<Interfaces...>>;

    // The interface itself and the interfaces it derives from, as far as
    // they have ids of their own.
    template <typename Interface>
    bool TryInterface(REFIID iid, void** object) {
        if (iid == InterfaceIdOf<Interface>::value) {
            *object = static_cast<Interface*>(this);
            return true;
        }
        if constexpr (std::is_base_of_v<ICoreWebView2, Interface> &&
                      !std::is_same_v<ICoreWebView2, Interface>) {
            if (iid == InterfaceIdOf<ICoreWebView2>::value) {
                *object = static_cast<ICoreWebView2*>(static_cast<Interface*>(this));
                return true;
            }
        }
        if constexpr (std::is_base_of_v<IDispatch, Interface> &&
                      !std::is_same_v<IDispatch, Interface>) {
            if (iid == InterfaceIdOf<IDispatch>::value) {
                *object = static_cast<IDispatch*>(static_cast<Interface*>(this));
                return true;
            }
        }
        return false;
    }

    std::atomic<std::uint32_t> references_{1};
};

// Makes an object; the pointer owns its first reference.
template <typename T, typename... Args>
ComPtr<T> MakeCom(Args&&... args) {
    return ComPtr<T>::Adopt(new T(std::forward<Args>(args)...));
}

// ---- Texts.

inline std::u16string ToUtf16(std::string_view text) {
    return platform::Utf8ToUtf16(text);
}
inline std::string ToUtf8(LPCWSTR text) {
    return text == nullptr ? std::string() : platform::Utf16ToUtf8(std::u16string_view(text));
}

// A copy for an LPWSTR out-parameter (CoTaskMemAlloc).
inline LPWSTR CoTaskText(std::string_view utf8) {
    const std::u16string wide = ToUtf16(utf8);
    auto* out = static_cast<char16_t*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(char16_t)));
    if (out != nullptr) {
        std::char_traits<char16_t>::copy(out, wide.c_str(), wide.size() + 1);
    }
    return out;
}

// Owns a CoTaskMemAlloc text an out-parameter delivered.
class CoTaskString {
  public:
    CoTaskString() = default;
    CoTaskString(const CoTaskString&) = delete;
    CoTaskString& operator=(const CoTaskString&) = delete;
    ~CoTaskString() { CoTaskMemFree(text_); }
    LPWSTR* Put() {
        CoTaskMemFree(std::exchange(text_, nullptr));
        return &text_;
    }
    LPCWSTR get() const { return text_; }
    std::string Utf8() const { return ToUtf8(text_); }

  private:
    LPWSTR text_ = nullptr;
};

inline BSTR AllocBstr(std::string_view utf8) {
    const std::u16string wide = ToUtf16(utf8);
    return SysAllocStringLen(wide.data(), static_cast<std::uint32_t>(wide.size()));
}
inline std::u16string_view BstrView(BSTR text) {
    return text == nullptr ? std::u16string_view() : std::u16string_view(text, SysStringLen(text));
}

// Owns a variant and clears it once.
class Variant {
  public:
    Variant() { VariantInit(&value_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&value_); }
    VARIANT* get() { return &value_; }
    const VARIANT& operator*() const { return value_; }

  private:
    VARIANT value_;
};

}  // namespace lumbra::webview2
