/*
 * Answers the 7-Zip library's callbacks while an archive is opened and extracted, and writes each
 * item under the output folder given to Init. For each item the library calls GetStream, then
 * PrepareOperation, then SetOperationResult. GetStream reads the item's path and properties,
 * refuses unsafe paths, opens the parent folder and hands back a file stream or a link-text
 * stream. PrepareOperation starts the item's trace line. SetOperationResult counts errors, sets
 * times and modes, closes the file or creates the link, and ends the line. The per-item members
 * are reset at each GetStream. Finish runs after Extract and applies the stored folder modes
 * deepest first.
 */
#include "provision/archive_callbacks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app/log_file.h"
#include "platform/text_conversion.h"
#include "provision/archive_paths.h"
#include "provision/extraction_stop.h"
#include "ui/window_registry.h"

namespace lumbra::provision {

using namespace sevenzip;

namespace {

// The library's wide text holds one code point per 4-byte unit.
std::string FromWide(const wchar_t* text) {
    // Copies units until the first zero, and a null pointer gives an empty string; each unit is
    // taken as one code point.
    std::u32string code_points;
    for (; text != nullptr && *text != 0; ++text) {
        code_points.push_back(static_cast<char32_t>(*text));
    }
    return platform::Utf32ToUtf8(code_points);
}

// Reads one property, clearing it afterwards.
class Prop {
  public:
    // Starts empty, so the destructor has a defined value to clear even when GetProperty never
    // filled it.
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
    // Resetting matters because attributes_ and mtime_ are members reused across items: without
    // it, an item that lacks the property would keep the previous item's value.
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

// Joins only the first `count` names, e.g. {"a","b","c"} with count 2 gives "a/b". A count of 0
// gives "", the output folder itself, for a top-level file.
std::string JoinNames(const std::vector<std::string_view>& names, std::size_t count) {
    std::string joined;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) {
            joined += '/';
        }
        joined += names[i];
    }
    return joined;
}

// Removes whatever is at `name` in the folder, without following it; a
// folder only when it is empty.
bool RemoveEntry(int folder, const std::string& name) {
    struct stat info {};
    // An entry that does not exist counts as removed; any other stat failure reports false.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    // AT_REMOVEDIR fails on a folder that still has content, so a non-empty folder with the item's
    // name stops the item.
    return ::unlinkat(folder, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) == 0;
}

timespec ToTimespec(const FILETIME& time) {
    constexpr std::uint64_t kEpochDifference = 116444736000000000ull;
    // Joins the two 32-bit halves into one count of 100-nanosecond ticks. Times at or before the
    // subtracted offset clamp to zero.
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.high) << 32) | time.low;
    const std::uint64_t since_unix = ticks > kEpochDifference ? ticks - kEpochDifference : 0;
    // E.g. since_unix = 25,000,000 ticks gives 2 seconds and 5,000,000 × 100 = 500,000,000
    // nanoseconds.
    return timespec{static_cast<time_t>(since_unix / 10000000ull),
                    static_cast<long>((since_unix % 10000000ull) * 100)};
}

}  // namespace

void Trace(const std::string& fragment) {
    // Built up one line per item on the extracting thread. An item that
    // unpacked well says nothing (a bundle has thousands); a line that
    // carries a failure or a refusal goes to the log.
    thread_local std::string line;
    // Text after the last newline stays in `line` for the next call. thread_local gives each
    // extracting thread its own line.
    for (const char c : fragment) {
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        // Failures add "  :  " after the tag, and Refuse and password lines start with other text,
        // so all of these count as not plain and are logged.
        const bool plain = line.empty() ||
                           ((line.starts_with("Extracting  ") || line.starts_with("Testing     ") ||
                             line.starts_with("Skipping    ")) &&
                            line.find("  :  ") == std::string::npos);
        if (!plain) {
            app::LogLine("Unpacking: %s", line.c_str());
        }
        line.clear();
    }
}

BSTR AllocBstr(const std::string& text) {
    const std::u32string wide = platform::Utf8ToUtf32(text);
    // Layout: a 4-byte byte-length prefix, then the characters and a zero terminator. The returned
    // pointer points just past the prefix, e.g. "ab" with a 4-byte wchar_t gives a prefix of 8.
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
    // IUnknown is answered with the IArchiveOpenCallback base.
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
    // Without a password the open is aborted.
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
    // Guarantees a trailing '/', so "out" becomes "out/".
    if (output_folder_.empty() || output_folder_.back() != '/') {
        output_folder_ += '/';
    }
    // folder_modes_ is cleared so a reused callback never applies the modes of an earlier run.
    folder_ = OutputFolder(output_folder_);
    folder_modes_.clear();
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
    // Progress is posted only while the installer dialog exists, and only the low 32 bits of the
    // byte count are sent.
    if (const ui::WindowHandle dialog = ui::FindWindow(kInstallerWindowClass);
        dialog != 0 && completed != nullptr) {
        ui::PostMessage(dialog, ui::WM_USER + 9,
                        static_cast<std::intptr_t>(*completed & 0xFFFFFFFFu), 0);
    }
    // With honour_stop_ false, as ExtractAgentTemplate makes it, the stop flag is ignored.
    // Otherwise kStoppedByUser ends Extract, and ExtractBundle then returns 0 without a message.
    return honour_stop_ && ExtractionStopRequested() ? kStoppedByUser : S_OK;
}

HRESULT CArchiveExtractCallback::GetStream(std::uint32_t index, ISequentialOutStream** stream,
                                           std::int32_t ask_mode) {
    *stream = nullptr;
    // Clears the previous item's stream, parent folder and refusal so nothing carries over to this
    // item.
    output_.Reset();
    link_text_.Reset();
    parent_.reset();
    refused_ = false;

    Prop path;
    if (archive_->GetProperty(index, kpidPath, path.get()) != S_OK) {
        return E_FAIL;
    }
    if ((*path).vt == VT_EMPTY) {
        // An item without a path is traced under the name "[Content]".
        item_path_ = "[Content]";
    } else if ((*path).vt == VT_BSTR) {
        item_path_ = FromWide((*path).bstrVal);
    } else {
        return E_FAIL;
    }
    // Testing and skipping need only the path for the trace; *stream stays null, so nothing is
    // written.
    if (ask_mode != kExtract) {
        return S_OK;
    }

    std::optional<bool> directory;
    // A property of an unexpected kind fails the whole item with E_FAIL.
    if (!ReadItemProp(*archive_.get(), index, kpidAttrib, VT_UI4, attributes_,
                      [](const PROPVARIANT& value) { return value.ulVal; }) ||
        !ReadItemProp(*archive_.get(), index, kpidIsDir, VT_BOOL, directory,
                      [](const PROPVARIANT& value) { return value.boolVal != 0; }) ||
        !ReadItemProp(*archive_.get(), index, kpidMTime, VT_FILETIME, mtime_,
                      [](const PROPVARIANT& value) { return value.filetime; })) {
        return E_FAIL;
    }
    is_directory_ = directory.value_or(false);
    item_attributes_ =
        attributes_ ? DecodeAttributes(*attributes_, is_directory_) : ItemAttributes{};

    // An item may never write outside the output folder.
    const std::vector<std::string_view> names = PathNames(item_path_);
    // Empty names are allowed only for a folder item, where they mean the output folder itself. A
    // refused item returns S_OK with no stream, and SetOperationResult counts it as an error.
    if (!IsSafeItemPath(item_path_) || (names.empty() && !is_directory_)) {
        Refuse("Refused item outside the output folder: ");
        return S_OK;
    }
    if (is_directory_) {
        return PrepareFolderItem(names);
    }
    // PrepareFileItem either refuses (S_OK with refused_ set) or fails; in both cases no stream is
    // given.
    const HRESULT prepared = PrepareFileItem(names);
    if (prepared != S_OK || refused_) {
        return prepared;
    }
    // The link's target arrives as item data into this stream; SetOperationResult then calls
    // CreateLink.
    if (item_attributes_.is_link) {
        // The link is made once its text has arrived and been checked.
        link_text_ = MakeObject<CLinkTextStream>();
        // The caller receives a raw pointer, while the ComPtr keeps its own reference.
        link_text_->AddRef();  // the library's reference
        *stream = link_text_.get();
        return S_OK;
    }
    // Whatever already has the name is removed without following it, so a link planted there is
    // replaced rather than written through.
    if (!RemoveEntry(parent_.get(), name_)) {
        Trace("Can not delete output file");
        return E_ABORT;
    }
    auto file = MakeObject<COutFileStream>();
    if (!file->Create(parent_.get(), name_)) {
        Trace("Can not open output file");
        return E_ABORT;
    }
    output_ = file;
    file->AddRef();  // the library's reference
    *stream = file.get();
    return S_OK;
}

HRESULT CArchiveExtractCallback::PrepareFolderItem(const std::vector<std::string_view>& names) {
    const std::string relative = JoinNames(names, names.size());
    const OutputFolder::Opened opened = folder_.OpenFolder(relative, true);
    if (opened.status == OutputFolder::Status::kLinkInTheWay) {
        Refuse("Refused item at or behind a symbolic link: ");
    } else if (opened.status == OutputFolder::Status::kOpened && item_attributes_.mode &&
               !names.empty()) {
        folder_modes_.emplace_back(relative, *item_attributes_.mode);
    }
    return S_OK;
}

HRESULT CArchiveExtractCallback::PrepareFileItem(const std::vector<std::string_view>& names) {
    // names is never empty here, because GetStream refuses an empty path for anything but a
    // folder; count size()-1 gives the parent.
    OutputFolder::Opened parent = folder_.OpenFolder(JoinNames(names, names.size() - 1), true);
    if (parent.status == OutputFolder::Status::kLinkInTheWay) {
        Refuse("Refused item at or behind a symbolic link: ");
        return S_OK;
    }
    // Any other status aborts the whole extraction.
    if (parent.status != OutputFolder::Status::kOpened) {
        Trace("Can not open output file");
        return E_ABORT;
    }
    parent_ = std::move(parent.fd);
    name_ = std::string(names.back());
    return S_OK;
}

void CArchiveExtractCallback::Refuse(const std::string& why) {
    // refused_ makes SetOperationResult count an error and skip ApplyFileMode.
    refused_ = true;
    Trace(why + item_path_ + "\n");
}

HRESULT CArchiveExtractCallback::PrepareOperation(std::int32_t ask_mode) {
    // Remembered so SetOperationResult applies modes only to extracted items.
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
    // The line is ended by the "\n" of SetOperationResult.
    Trace(item_path_);
    return S_OK;
}

HRESULT CArchiveExtractCallback::SetOperationResult(std::int32_t result) {
    // A refusal counts as an error even when the library reports success.
    if (result != 0 || refused_) {
        ++error_count_;
    }
    if (result != 0) {
        Trace("  :  ");
        const std::string text = OperationResultText(result);
        // Codes outside the table read e.g. "Error #9".
        Trace(text.empty() ? "Error #" + std::to_string(result) : "Error : " + text);
    }
    HRESULT outcome = S_OK;
    if (output_) {
        if (mtime_) {
            output_->SetMTime(*mtime_);
        }
        if (extract_mode_ && !refused_) {
            ApplyFileMode();
        }
        // A failed close reports E_FAIL even though the data was written.
        if (!output_->Close()) {
            outcome = E_FAIL;
        }
        output_.Reset();
    }
    if (link_text_) {
        // The link is made only when its text arrived without error.
        if (result == 0) {
            outcome = CreateLink();
        }
        link_text_.Reset();
    }
    parent_.reset();
    Trace("\n");
    return outcome;
}

HRESULT CArchiveExtractCallback::CreateLink() {
    const std::string& target = link_text_->text();
    // A rejected target counts as an error but returns S_OK, so extraction goes on with the next
    // item.
    if (link_text_->too_long() || target.find('\0') != std::string::npos ||
        !IsLinkTargetInside(item_path_, target)) {
        ++error_count_;
        Trace("  :  Refused link leading outside the output folder: " + item_path_);
        return S_OK;
    }
    if (!RemoveEntry(parent_.get(), name_)) {
        Trace("  :  Can not delete output file");
        return E_ABORT;
    }
    if (::symlinkat(target.c_str(), parent_.get(), name_.c_str()) != 0) {
        Trace("  :  Can not create link");
        return E_ABORT;
    }
    if (mtime_) {
        // UTIME_OMIT keeps the access time. AT_SYMLINK_NOFOLLOW dates the link itself, not its
        // target.
        const timespec times[2] = {{0, UTIME_OMIT}, ToTimespec(*mtime_)};
        ::utimensat(parent_.get(), name_.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    return S_OK;
}

void CArchiveExtractCallback::ApplyFileMode() {
    // Set through the open file: its name may meanwhile lead elsewhere.
    if (item_attributes_.mode) {
        // DecodeAttributes sets read_only only when there is no Unix mode, so the two branches
        // never compete.
        output_->SetMode(*item_attributes_.mode);
    } else if (item_attributes_.read_only) {
        output_->DropWriteBits();
    }
}

void CArchiveExtractCallback::Finish(bool succeeded) {
    // output_ still being set means SetOperationResult never ran for the last item, so its file is
    // partial.
    if (output_) {
        output_->Close();
        output_.Reset();
        ::unlinkat(parent_.get(), name_.c_str(), 0);
        Trace("  :  Removed the unfinished file\n");
    }
    link_text_.Reset();
    parent_.reset();
    // After a failure the stored folder modes are dropped unapplied.
    if (succeeded) {
        ApplyFolderModes();
    }
    folder_modes_.clear();
}

void CArchiveExtractCallback::ApplyFolderModes() {
    // Deepest first, so a folder that loses its own search permission has
    // already seen its subfolders done.
    const auto depth = [](const std::string& path) {
        return std::count(path.begin(), path.end(), '/');
    };
    // stable_sort keeps archive order among equal depths, e.g. "a/b" (one slash) comes before "a".
    std::stable_sort(folder_modes_.begin(), folder_modes_.end(),
                     [&](const auto& a, const auto& b) { return depth(a.first) > depth(b.first); });
    for (const auto& [relative, mode] : folder_modes_) {
        const OutputFolder::Opened opened = folder_.OpenFolder(relative, false);
        if (opened.status == OutputFolder::Status::kOpened) {
            ::fchmod(opened.fd.get(), mode);
        }
    }
}

HRESULT CArchiveExtractCallback::CryptoGetTextPassword(BSTR* text) {
    if (!password_defined) {
        // Each fragment pair ends a line, and neither line is plain, so "Error: " and "Password is
        // not defined" both reach the log.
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
