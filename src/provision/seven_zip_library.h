#pragma once
// Loading 7-Zip's library from the program folder, an owning reference for
// its objects, and the reference counting our own objects share.

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "provision/seven_zip_api.h"

namespace lumbra::provision::sevenzip {

inline constexpr char kLibraryName[] = "7z.so";

// Holds one reference to a library object and releases it.
template <typename T>
class ComPtr {
  public:
    ComPtr() = default;
    // Takes over a reference the caller already holds.
    static ComPtr Adopt(T* object) {
        ComPtr pointer;
        pointer.object_ = object;
        return pointer;
    }
    ComPtr(const ComPtr& other) : object_(other.object_) {
        if (object_ != nullptr) {
            object_->AddRef();
        }
    }
    ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~ComPtr() { Reset(); }

    void Reset() {
        if (T* object = std::exchange(object_, nullptr)) {
            object->Release();
        }
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // For out parameters of the library: the slot must be empty.
    T** Receive() {
        Reset();
        return &object_;
    }

  private:
    T* object_ = nullptr;
};

// The base of our own library-facing objects: implements the reference
// counting of every interface it derives from. The library owns such objects
// by reference like any COM object: the count starts at 0, whoever creates
// one takes the first reference, and the object deletes itself when the last
// reference is released (the library may hold one longer than we do).
template <typename Derived, typename... Interfaces>
class ComObject : public Interfaces... {
  public:
    ULONG AddRef() override { return ++count_; }
    ULONG Release() override {
        const ULONG left = --count_;
        if (left == 0) {
            delete static_cast<Derived*>(this);
        }
        return left;
    }

  protected:
    ComObject() = default;
    ~ComObject() = default;

    // Hands out `self` for the interface and takes a reference for the caller.
    template <typename Interface>
    HRESULT Give(Interface* self, void** object) {
        *object = self;
        AddRef();
        return S_OK;
    }

  private:
    std::atomic<ULONG> count_{0};
};

// Creates one of our objects and takes the first reference to it.
template <typename T, typename... Args>
ComPtr<T> MakeObject(Args&&... args) {
    T* object = new T(std::forward<Args>(args)...);  // deletes itself on its last Release
    object->AddRef();
    return ComPtr<T>::Adopt(object);
}

// The loaded library; unloaded when the last holder goes.
class SevenZipLibrary {
  public:
    // Empty when the file cannot be loaded or has no "CreateObject".
    static std::shared_ptr<SevenZipLibrary> Load(const std::string& path);
    ~SevenZipLibrary();
    SevenZipLibrary(const SevenZipLibrary&) = delete;
    SevenZipLibrary& operator=(const SevenZipLibrary&) = delete;

    // A new 7z archive reader, or empty.
    ComPtr<IInArchive> CreateArchiveReader() const;

    struct Key {
        explicit Key() = default;
    };
    SevenZipLibrary(Key, void* handle, CreateObjectFunc create)
        : handle_(handle), create_(create) {}

  private:
    void* handle_;
    CreateObjectFunc create_;
};

}  // namespace lumbra::provision::sevenzip
