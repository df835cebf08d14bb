/*
 * Implements the GUID comparison and the freeing of library-owned values, and loads the library:
 * dlopen the file, look up its CreateObject entry, keep the handle until the last shared_ptr
 * holder goes, and ask CreateObject for 7z archive readers.
 */
#include "provision/seven_zip_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace lumbra::provision::sevenzip {

bool operator==(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

void FreeBstr(BSTR text) {
    if (text != nullptr) {
        // The block to free begins at the length prefix, one uint32 before the pointer the library
        // handed out.
        std::free(reinterpret_cast<std::uint32_t*>(text) - 1);
    }
}

void ClearProp(PROPVARIANT& value) {
    if (value.vt == VT_BSTR) {
        FreeBstr(value.bstrVal);
    }
    value.vt = VT_EMPTY;
    // Zeroing the widest member clears all 8 bytes of the union.
    value.uhVal = 0;
}

std::shared_ptr<SevenZipLibrary> SevenZipLibrary::Load(const std::string& path) {
    // RTLD_NOW resolves every symbol at load time, so a library with a missing dependency fails
    // here and not in the middle of extraction.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return nullptr;
    }
    auto create = reinterpret_cast<CreateObjectFunc>(::dlsym(handle, "CreateObject"));
    if (create == nullptr) {
        ::dlclose(handle);
        return nullptr;
    }
    return std::make_shared<SevenZipLibrary>(Key(), handle, create);
}

SevenZipLibrary::~SevenZipLibrary() {
    ::dlclose(handle_);
}

ComPtr<IInArchive> SevenZipLibrary::CreateArchiveReader() const {
    ComPtr<IInArchive> reader;
    if (create_(&kClsid7zFormat, &kIidInArchive, reinterpret_cast<void**>(reader.Receive())) !=
        S_OK) {
        return {};
    }
    return reader;
}

}  // namespace lumbra::provision::sevenzip
