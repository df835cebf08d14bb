#include "provision/archive_extract.h"

#include <cinttypes>

#include "app/app_context.h"
#include "app/log_file.h"
#include "app/message_dialog.h"
#include "platform/file_system.h"
#include "provision/archive_callbacks.h"
#include "provision/archive_streams.h"
#include "provision/bundle_urls.h"
#include "provision/disk_space.h"
#include "provision/seven_zip_library.h"

namespace lumbra::provision {

using namespace sevenzip;

namespace {

constexpr std::uint64_t kMaxCheckStart = 8 * 1024 * 1024;
// The size pass reads the header database the way a plain 7z reader does:
// the archive must start at the file's first byte.
constexpr std::uint64_t kNoStartSearch = 0;
constexpr std::uint32_t kAllItems = 0xFFFFFFFF;

struct OpenedArchive {
    std::shared_ptr<SevenZipLibrary> library;
    ComPtr<IInArchive> reader;
};

// Loads the library, creates a reader and opens the archive with it.
std::optional<OpenedArchive> OpenArchive(const std::string& archive, bool with_callback,
                                         const std::uint64_t& max_check_start = kMaxCheckStart) {
    OpenedArchive opened;
    opened.library = SevenZipLibrary::Load(SevenZipLibraryPath());
    if (!opened.library) {
        return std::nullopt;
    }
    opened.reader = opened.library->CreateArchiveReader();
    if (!opened.reader) {
        return std::nullopt;
    }
    auto stream = MakeObject<CInFileStream>();
    if (!stream->Open(archive)) {
        return std::nullopt;
    }
    ComPtr<CArchiveOpenCallback> callback;
    if (with_callback) {
        callback = MakeObject<CArchiveOpenCallback>();
    }
    if (opened.reader->Open(stream.get(), &max_check_start, callback.get()) != S_OK) {
        return std::nullopt;
    }
    return opened;
}

void Fail(ExtractionHost& host, const char* message) {
    app::ShowMessageByKey(message, host.owner(), app::MB_ICONERROR);
    host.CloseWithResult(1);
}

// False, with a log line, when the output folder's file system has less
// room than the archive unpacks to. A file system that cannot be asked does
// not stop the extraction; the writes will tell.
bool FitsIn(const std::string& output_folder, std::uint64_t unpacked) {
    const auto available = AvailableBytes(output_folder);
    if (!available || unpacked <= *available) {
        return true;
    }
    app::LogLine("Not enough disk space to unpack into %s: %" PRIu64 " bytes needed, %" PRIu64
                 " available",
                 output_folder.c_str(), unpacked, *available);
    return false;
}

HRESULT RunExtract(OpenedArchive& opened, CArchiveExtractCallback& callback) {
    const HRESULT result = opened.reader->Extract(nullptr, kAllItems, 0, &callback);
    callback.Finish(result == S_OK);
    opened.reader->Close();
    return result;
}

}  // namespace

std::string SevenZipLibraryPath() {
    return app::App().ProgramPath(kLibraryName);
}

std::optional<std::uint64_t> ArchiveUnpackedSize(const std::string& archive) {
    auto opened = OpenArchive(archive, false, kNoStartSearch);
    if (!opened) {
        return std::nullopt;
    }
    std::uint32_t count = 0;
    if (opened->reader->GetNumberOfItems(&count) != S_OK) {
        return std::nullopt;
    }
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        PROPVARIANT size{};
        if (opened->reader->GetProperty(i, kpidSize, &size) == S_OK) {
            if (size.vt == VT_UI8) {
                total += size.uhVal;
            } else if (size.vt == VT_UI4) {
                total += size.ulVal;
            }
        }
        ClearProp(size);
    }
    opened->reader->Close();
    return total;
}

int ExtractBundle(ExtractionHost& host, const std::string& archive,
                  const std::string& output_folder) {
    if (!platform::PathExists(SevenZipLibraryPath())) {
        Fail(host, "7zDLLLost");
        return 0;
    }
    auto opened = OpenArchive(archive, true);
    if (!opened) {
        Fail(host, "InstalledFailed");
        return 0;
    }
    auto callback = MakeObject<CArchiveExtractCallback>(true);
    callback->Init(opened->reader, output_folder);

    // The size pass reads a second time, the header database only.
    const auto total = ArchiveUnpackedSize(archive);
    if (total) {
        host.set_total_size(*total);
    } else if (IsEdgeBundle(host.bundle_url())) {
        host.set_total_size(kEdgeBundleUnpackedSize);
    }
    // A disk that fills up halfway leaves a broken installation and no room
    // to recover; find out before writing anything.
    if (total && !FitsIn(output_folder, *total)) {
        opened->reader->Close();
        Fail(host, "InstalledFailedNoSpace");
        return 0;
    }

    const HRESULT result = RunExtract(*opened, *callback.get());
    if (result == S_OK) {
        return 1;
    }
    if (result == kStoppedByUser) {
        return 0;
    }
    Fail(host, result == E_ABORT ? "InstalledFailedNoAuth" : "InstalledFailed");
    return 0;
}

bool ExtractAgentTemplate(const std::string& archive, const std::string& workspace_folder) {
    auto opened = OpenArchive(archive, false);
    if (!opened) {
        return false;
    }
    if (const auto total = ArchiveUnpackedSize(archive);
        total && !FitsIn(workspace_folder, *total)) {
        opened->reader->Close();
        return false;
    }
    auto callback = MakeObject<CArchiveExtractCallback>(false);
    callback->Init(opened->reader, workspace_folder);
    return RunExtract(*opened, *callback.get()) == S_OK;
}

}  // namespace lumbra::provision
