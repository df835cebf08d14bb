#include "provision/archive_callbacks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/file_system.h"
#include "platform/text_conversion.h"
#include "provision/extraction_stop.h"
#include "ui/window_registry.h"

namespace lumbra::provision {

using namespace sevenzip;

namespace {

constexpr std::uint32_t kFileAttributeReadOnly = 0x1;
constexpr std::uint32_t kFileAttributeUnixExtension = 0x8000;

// The library's wide text holds one code point per 4-byte unit.
std::string FromWide(const wchar_t* text) {
    std::u32string code_points;
    for (; text != nullptr && *text != 0; ++text) {
        code_points.push_back(static_cast<char32_t>(*text));
    }
    return platform::Utf32ToUtf8(code_points);
}

// Reads one property, clearing it afterwards.
class Prop {
  public:
    Prop() { value_.vt = VT_EMPTY, value_.uhVal = 0; }
    ~Prop() { ClearProp(value_); }
    Prop(const Prop&) = delete;
    Prop& operator=(const Prop&) = delete;
    PROPVARIANT* get() { return &value_; }
    const PROPVARIANT& operator*() const { return value_; }

  private:
    PROPVARIANT value_;
};

// Reads an item property that may be empty (giving nothing) or of `kind`;
// false for any other kind.
template <typename T, typename Take>
bool ReadItemProp(IInArchive& archive, std::uint32_t index, PROPID id, VARTYPE kind,
                  std::optional<T>& out, Take take) {
    Prop value;
    if (archive.GetProperty(index, id, value.get()) != S_OK) {
        return false;
    }
    if ((*value).vt == VT_EMPTY) {
        out.reset();
        return true;
    }
    if ((*value).vt != kind) {
        return false;
    }
    out = take(*value);
    return true;
}

}  // namespace

void Trace(const std::string& fragment) {
    std::fputs(fragment.c_str(), stdout);
    std::fflush(stdout);
}

BSTR AllocBstr(const std::string& text) {
    const std::u32string wide = platform::Utf8ToUtf32(text);
    auto* block = static_cast<std::uint32_t*>(
        std::malloc(sizeof(std::uint32_t) + (wide.size() + 1) * sizeof(wchar_t)));
    if (block == nullptr) {
        return nullptr;
    }
    block[0] = static_cast<std::uint32_t>(wide.size() * sizeof(wchar_t));
    auto* out = reinterpret_cast<wchar_t*>(block + 1);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        out[i] = static_cast<wchar_t>(wide[i]);
    }
    out[wide.size()] = 0;
    return out;
}

bool IsSafeItemPath(const std::string& path) {
    if (path.empty() || path.front() == '/') {
        return false;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const std::string_view part = std::string_view(path).substr(
            start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    return true;
}

std::string OperationResultText(std::int32_t result) {
    switch (result) {
        case 1:
            return "Unsupported Method";
        case 2:
            return "Data Error";
        case 3:
            return "CRC Failed";
        case 4:
            return "Unavailable data";
        case 5:
            return "Unexpected end of data";
        case 6:
            return "There are some data after the end of the payload data";
        case 7:
            return "Is not archive";
        case 8:
            return "Headers Error";
        default:
            return {};
    }
}

// ---------------------------------------------------------------- open callback

HRESULT CArchiveOpenCallback::QueryInterface(const GUID& iid, void** object) {
    if (iid == kIidUnknown || iid == kIidArchiveOpenCallback) {
        return this->Give(static_cast<IArchiveOpenCallback*>(this), object);
    }
    if (iid == kIidCryptoGetTextPassword) {
        return this->Give(static_cast<ICryptoGetTextPassword*>(this), object);
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT CArchiveOpenCallback::CryptoGetTextPassword(BSTR* text) {
    if (!password_defined) {
        return E_ABORT;
    }
    *text = AllocBstr(password);
    return S_OK;
}

// ---------------------------------------------------------------- extract callback

void CArchiveExtractCallback::Init(ComPtr<IInArchive> archive, const std::string& output_folder) {
    error_count_ = 0;
    archive_ = std::move(archive);
    output_folder_ = output_folder;
    if (output_folder_.empty() || output_folder_.back() != '/') {
        output_folder_ += '/';
    }
}

HRESULT CArchiveExtractCallback::QueryInterface(const GUID& iid, void** object) {
    if (iid == kIidUnknown || iid == kIidProgress || iid == kIidArchiveExtractCallback) {
        return this->Give(static_cast<IArchiveExtractCallback*>(this), object);
    }
    if (iid == kIidCryptoGetTextPassword) {
        return this->Give(static_cast<ICryptoGetTextPassword*>(this), object);
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT CArchiveExtractCallback::SetCompleted(const std::uint64_t* completed) {
    if (const ui::WindowHandle dialog = ui::FindWindow(kInstallerWindowClass);
        dialog != 0 && completed != nullptr) {
        ui::PostMessage(dialog, ui::WM_USER + 9,
                        static_cast<std::intptr_t>(*completed & 0xFFFFFFFFu), 0);
    }
    return honour_stop_ && ExtractionStopRequested() ? kStoppedByUser : S_OK;
}

HRESULT CArchiveExtractCallback::GetStream(std::uint32_t index, ISequentialOutStream** stream,
                                           std::int32_t ask_mode) {
    *stream = nullptr;
    output_.Reset();
    refused_ = false;

    Prop path;
    if (archive_->GetProperty(index, kpidPath, path.get()) != S_OK) {
        return E_FAIL;
    }
    if ((*path).vt == VT_EMPTY) {
        item_path_ = "[Content]";
    } else if ((*path).vt == VT_BSTR) {
        item_path_ = FromWide((*path).bstrVal);
    } else {
        return E_FAIL;
    }
    if (ask_mode != kExtract) {
        return S_OK;
    }

    std::optional<bool> directory;
    if (!ReadItemProp(*archive_.get(), index, kpidAttrib, VT_UI4, attributes_,
                      [](const PROPVARIANT& value) { return value.ulVal; }) ||
        !ReadItemProp(*archive_.get(), index, kpidIsDir, VT_BOOL, directory,
                      [](const PROPVARIANT& value) { return value.boolVal != 0; }) ||
        !ReadItemProp(*archive_.get(), index, kpidMTime, VT_FILETIME, mtime_,
                      [](const PROPVARIANT& value) { return value.filetime; })) {
        return E_FAIL;
    }
    is_directory_ = directory.value_or(false);

    // An item may never write outside the output folder.
    if (!IsSafeItemPath(item_path_)) {
        refused_ = true;
        Trace("Refused item outside the output folder: " + item_path_ + "\n");
        return S_OK;
    }
    if (const auto slash = item_path_.rfind('/'); slash != std::string::npos) {
        platform::CreateFolders(output_folder_ + item_path_.substr(0, slash));
    }
    disk_path_ = output_folder_ + item_path_;
    if (is_directory_) {
        platform::CreateFolders(disk_path_);
        return S_OK;
    }
    struct stat existing {};
    if (::lstat(disk_path_.c_str(), &existing) == 0) {
        ::chmod(disk_path_.c_str(),
                existing.st_mode | S_IWUSR);  // a read-only file loses that first
        std::error_code error;
        if (!std::filesystem::remove(disk_path_, error)) {
            Trace("Can not delete output file");
            return E_ABORT;
        }
    }
    auto file = MakeObject<COutFileStream>();
    if (!file->Create(disk_path_)) {
        Trace("Can not open output file");
        return E_ABORT;
    }
    output_ = file;
    file->AddRef();  // the library's reference
    *stream = file.get();
    return S_OK;
}

HRESULT CArchiveExtractCallback::PrepareOperation(std::int32_t ask_mode) {
    extract_mode_ = ask_mode == kExtract;
    switch (ask_mode) {
        case kExtract:
            Trace("Extracting  ");
            break;
        case kTest:
            Trace("Testing     ");
            break;
        case kSkip:
            Trace("Skipping    ");
            break;
        default:
            break;
    }
    Trace(item_path_);
    return S_OK;
}

HRESULT CArchiveExtractCallback::SetOperationResult(std::int32_t result) {
    if (result != 0 || refused_) {
        ++error_count_;
    }
    if (result != 0) {
        Trace("  :  ");
        const std::string text = OperationResultText(result);
        Trace(text.empty() ? "Error #" + std::to_string(result) : "Error : " + text);
    }
    HRESULT close_result = S_OK;
    if (output_) {
        if (mtime_) {
            output_->SetMTime(*mtime_);
        }
        if (!output_->Close()) {
            close_result = E_FAIL;
        }
        output_.Reset();
    }
    if (extract_mode_ && attributes_ && !refused_) {
        ApplyAttributes();
    }
    Trace("\n");
    return close_result;
}

void CArchiveExtractCallback::ApplyAttributes() {
    std::uint32_t attributes = *attributes_;
    // A Unix mode travels in the high 16 bits, marked by the extension bit;
    // it keeps executables and scripts executable.
    if ((attributes & kFileAttributeUnixExtension) != 0 && (attributes >> 16) != 0) {
        ::chmod(disk_path_.c_str(), static_cast<mode_t>((attributes >> 16) & 07777));
        return;
    }
    if ((attributes & 0xF0000000u) != 0) {
        attributes &= 0x3FFF;
    }
    if ((attributes & kFileAttributeReadOnly) != 0 && !is_directory_) {
        struct stat info {};
        if (::stat(disk_path_.c_str(), &info) == 0) {
            ::chmod(disk_path_.c_str(),
                    info.st_mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH));
        }
    }
}

HRESULT CArchiveExtractCallback::CryptoGetTextPassword(BSTR* text) {
    if (!password_defined) {
        Trace("Error: ");
        Trace("\n");
        Trace("Password is not defined");
        Trace("\n");
        return E_ABORT;
    }
    *text = AllocBstr(password);
    return S_OK;
}

}  // namespace lumbra::provision
