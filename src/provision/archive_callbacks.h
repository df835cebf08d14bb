#pragma once
// The callbacks the 7-Zip library calls while it opens and extracts an
// archive: where each item goes, what became of it, progress, and the
// password question. Traces come one fragment at a time; the lines of items
// that failed or were refused go to the log.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"
#include "provision/archive_attributes.h"
#include "provision/archive_streams.h"
#include "provision/output_folder.h"
#include "provision/seven_zip_library.h"

namespace lumbra::provision {

// The window class of the installer dialog, which receives progress.
inline constexpr char kInstallerWindowClass[] = "DLTARNPAGE_INSTALLAPP_DLG";
// Returned by SetCompleted when the user stopped the installation.
inline constexpr sevenzip::HRESULT kStoppedByUser = 666;

class CArchiveOpenCallback final
    : public sevenzip::ComObject<CArchiveOpenCallback, sevenzip::IArchiveOpenCallback,
                                 sevenzip::ICryptoGetTextPassword> {
  public:
    sevenzip::HRESULT QueryInterface(const sevenzip::GUID& iid, void** object) override;
    sevenzip::HRESULT SetTotal(const std::uint64_t*, const std::uint64_t*) override {
        return sevenzip::S_OK;
    }
    sevenzip::HRESULT SetCompleted(const std::uint64_t*, const std::uint64_t*) override {
        return sevenzip::S_OK;
    }
    sevenzip::HRESULT CryptoGetTextPassword(sevenzip::BSTR* text) override;

    bool password_defined = false;
    std::string password;
};

class CArchiveExtractCallback final
    : public sevenzip::ComObject<CArchiveExtractCallback, sevenzip::IArchiveExtractCallback,
                                 sevenzip::ICryptoGetTextPassword> {
  public:
    // `honour_stop`: whether the installer's stop flag ends this extraction.
    explicit CArchiveExtractCallback(bool honour_stop = true) : honour_stop_(honour_stop) {}

    void Init(sevenzip::ComPtr<sevenzip::IInArchive> archive, const std::string& output_folder);
    int error_count() const { return error_count_; }

    // Called once the library's Extract has returned. A file that was still
    // being written (a failure or a Stop cut it short) is removed. After a
    // success the folders get their stored modes: given earlier, a read-only
    // folder would have shut out its own files.
    void Finish(bool succeeded);

    sevenzip::HRESULT QueryInterface(const sevenzip::GUID& iid, void** object) override;
    sevenzip::HRESULT SetTotal(std::uint64_t) override { return sevenzip::S_OK; }
    sevenzip::HRESULT SetCompleted(const std::uint64_t* completed) override;
    sevenzip::HRESULT GetStream(std::uint32_t index, sevenzip::ISequentialOutStream** stream,
                                std::int32_t ask_mode) override;
    sevenzip::HRESULT PrepareOperation(std::int32_t ask_mode) override;
    sevenzip::HRESULT SetOperationResult(std::int32_t result) override;
    sevenzip::HRESULT CryptoGetTextPassword(sevenzip::BSTR* text) override;

    bool password_defined = false;
    std::string password;

  private:
    // Opens the folders of a file or link item and clears its place.
    sevenzip::HRESULT PrepareFileItem(const std::vector<std::string_view>& names);
    sevenzip::HRESULT PrepareFolderItem(const std::vector<std::string_view>& names);
    sevenzip::HRESULT CreateLink();
    void Refuse(const std::string& why);
    void ApplyFileMode();
    void ApplyFolderModes();

    bool honour_stop_;
    sevenzip::ComPtr<sevenzip::IInArchive> archive_;
    std::string output_folder_;
    OutputFolder folder_{""};
    std::string item_path_;
    bool extract_mode_ = false;
    std::optional<std::uint32_t> attributes_;
    ItemAttributes item_attributes_;
    std::optional<sevenzip::FILETIME> mtime_;
    bool is_directory_ = false;
    bool refused_ = false;
    platform::UniqueFd parent_;  // the folder of the current file or link item
    std::string name_;           // the item's name in that folder
    sevenzip::ComPtr<COutFileStream> output_;
    sevenzip::ComPtr<CLinkTextStream> link_text_;
    std::vector<std::pair<std::string, mode_t>> folder_modes_;
    int error_count_ = 0;
};

// The text of an operation result, e.g. "CRC Failed"; empty for codes
// outside the table.
std::string OperationResultText(std::int32_t result);

// Takes one trace fragment; a finished line that tells of a failure is
// logged.
void Trace(const std::string& fragment);

// A BSTR the library can free, holding the text.
sevenzip::BSTR AllocBstr(const std::string& text);

}  // namespace lumbra::provision
