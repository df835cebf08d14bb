/*
 * Declares, in the binary layout the loaded 7-Zip library expects, what passes between it and the
 * product: result codes, GUIDs and the interface ids built from them, item property ids,
 * PROPVARIANT, and abstract interfaces whose virtual slots must line up one for one with the
 * library's tables. IInArchive is created through a CreateObjectFunc, and the stream, progress,
 * password and open and extract callback interfaces are what the library calls back into during
 * Open and Extract. Values the library fills, such as PROPVARIANTs and BSTRs, are released with
 * ClearProp and FreeBstr.
 */
#pragma once
// Our own declarations of 7-Zip's published archive interface, as far as the
// product uses it: the COM-style base, the stream, progress, password and
// archive interfaces, and the property value record. The library built here
// has an IUnknown of exactly three slots and no virtual destructor, so none
// of these interfaces declares one; strings are BSTRs of 4-byte wchar_t with
// a 4-byte length prefix before the pointer.

#include <cstdint>

namespace lumbra::provision::sevenzip {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using PROPID = std::uint32_t;
using VARTYPE = std::uint16_t;
using BSTR = wchar_t*;

// Following the COM convention, a negative value is a failure, which is why HRESULT is signed and
// the error codes are cast from their unsigned spelling.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// The fields add up to exactly 16 bytes with no padding, so operator== can compare two ids
// bytewise.
struct GUID {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

bool operator==(const GUID& a, const GUID& b);

// The interface ids share one pattern: {23170F69-40C1-278A-0000-00gg00ii0000}.
constexpr GUID InterfaceId(std::uint8_t group, std::uint8_t id) {
    return GUID{0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, group, 0x00, id, 0x00, 0x00}};
}

inline constexpr GUID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID kIidProgress = InterfaceId(0x00, 0x05);
inline constexpr GUID kIidSequentialInStream = InterfaceId(0x03, 0x01);
inline constexpr GUID kIidSequentialOutStream = InterfaceId(0x03, 0x02);
inline constexpr GUID kIidInStream = InterfaceId(0x03, 0x03);
inline constexpr GUID kIidOutStream = InterfaceId(0x03, 0x04);
inline constexpr GUID kIidStreamGetSize = InterfaceId(0x03, 0x06);
inline constexpr GUID kIidCryptoGetTextPassword = InterfaceId(0x05, 0x10);
inline constexpr GUID kIidArchiveOpenCallback = InterfaceId(0x06, 0x10);
inline constexpr GUID kIidArchiveExtractCallback = InterfaceId(0x06, 0x20);
inline constexpr GUID kIidInArchive = InterfaceId(0x06, 0x60);
// The 7z format: {23170F69-40C1-278A-1000-000110070000}.
inline constexpr GUID kClsid7zFormat = {
    0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00}};

// Item properties.
inline constexpr PROPID kpidPath = 3;
// The property ids passed to IInArchive::GetProperty; their numbers must match the library's own.
inline constexpr PROPID kpidIsDir = 6;
inline constexpr PROPID kpidSize = 7;
inline constexpr PROPID kpidAttrib = 9;
inline constexpr PROPID kpidMTime = 12;

// Value kinds of PROPVARIANT.
inline constexpr VARTYPE VT_EMPTY = 0;
// vt tells which union member of a PROPVARIANT is valid; ClearProp frees storage only for VT_BSTR.
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_FILETIME = 64;

struct FILETIME {
    std::uint32_t low;
    std::uint32_t high;
};

// The three reserved 16-bit words bring the union to offset 8, where the library writes the value.
struct PROPVARIANT {
    VARTYPE vt;
    std::uint16_t reserved1;
    std::uint16_t reserved2;
    std::uint16_t reserved3;
    union {
        std::int16_t boolVal;  // VARIANT_BOOL: -1 true, 0 false
        std::uint32_t ulVal;
        std::uint64_t uhVal;
        BSTR bstrVal;
        FILETIME filetime;
    };
};

// Frees what a PROPVARIANT filled by the library owns and empties it.
void ClearProp(PROPVARIANT& value);
// Frees a BSTR allocated by the library.
void FreeBstr(BSTR text);

// The values the library passes as ask_mode to GetStream and PrepareOperation.
enum AskMode : std::int32_t { kExtract = 0, kTest = 1, kSkip = 2 };

// The values the library passes as `origin` to Seek.
enum SeekOrigin : std::uint32_t { kSeekSet = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// The declaration order is the slot order of the table, so reordering or inserting members here
// breaks every call into the library.
struct IUnknown {
    virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};

struct ISequentialInStream : IUnknown {
    virtual HRESULT Read(void* data, std::uint32_t size, std::uint32_t* processed) = 0;
};

struct IInStream : ISequentialInStream {
    virtual HRESULT Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* position) = 0;
};

// The library finds this interface on a stream through QueryInterface with kIidStreamGetSize, so
// it can learn the length without seeking.
struct IStreamGetSize : IUnknown {
    virtual HRESULT GetSize(std::uint64_t* size) = 0;
};

struct ISequentialOutStream : IUnknown {
    virtual HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* processed) = 0;
};

struct IOutStream : ISequentialOutStream {
    virtual HRESULT Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* position) = 0;
    virtual HRESULT SetSize(std::uint64_t size) = 0;
};

struct IProgress : IUnknown {
    virtual HRESULT SetTotal(std::uint64_t total) = 0;
    virtual HRESULT SetCompleted(const std::uint64_t* completed) = 0;
};

struct ICryptoGetTextPassword : IUnknown {
    virtual HRESULT CryptoGetTextPassword(BSTR* password) = 0;
};

struct IArchiveOpenCallback : IUnknown {
    virtual HRESULT SetTotal(const std::uint64_t* files, const std::uint64_t* bytes) = 0;
    virtual HRESULT SetCompleted(const std::uint64_t* files, const std::uint64_t* bytes) = 0;
};

// Deriving from IProgress puts SetTotal and SetCompleted first in the table, ahead of GetStream.
// For each item, the library asks for a stream, announces the operation, and then reports its
// result.
struct IArchiveExtractCallback : IProgress {
    virtual HRESULT GetStream(std::uint32_t index, ISequentialOutStream** stream,
                              std::int32_t ask_mode) = 0;
    virtual HRESULT PrepareOperation(std::int32_t ask_mode) = 0;
    virtual HRESULT SetOperationResult(std::int32_t result) = 0;
};

// Open takes a seekable IInStream, not a sequential one, because the 7z format is read by seeking.
struct IInArchive : IUnknown {
    virtual HRESULT Open(IInStream* stream, const std::uint64_t* max_check_start,
                         IArchiveOpenCallback* callback) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT GetNumberOfItems(std::uint32_t* count) = 0;
    virtual HRESULT GetProperty(std::uint32_t index, PROPID id, PROPVARIANT* value) = 0;
    virtual HRESULT Extract(const std::uint32_t* indices, std::uint32_t count,
                            std::int32_t test_mode, IArchiveExtractCallback* callback) = 0;
    virtual HRESULT GetArchiveProperty(PROPID id, PROPVARIANT* value) = 0;
    virtual HRESULT GetNumberOfProperties(std::uint32_t* count) = 0;
    virtual HRESULT GetPropertyInfo(std::uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) = 0;
    virtual HRESULT GetNumberOfArchiveProperties(std::uint32_t* count) = 0;
    virtual HRESULT GetArchivePropertyInfo(std::uint32_t index, BSTR* name, PROPID* id,
                                           VARTYPE* type) = 0;
};

using CreateObjectFunc = HRESULT (*)(const GUID* clsid, const GUID* iid, void** object);

}  // namespace lumbra::provision::sevenzip
