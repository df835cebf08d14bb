#pragma once
// The file streams the 7-Zip library reads archives from and writes items to.

#include <sys/types.h>

#include <string>

#include "platform/unique_fd.h"
#include "provision/seven_zip_library.h"

namespace lumbra::provision {

// A seekable input stream over one existing file.
class CInFileStream final
    : public sevenzip::ComObject<CInFileStream, sevenzip::IInStream, sevenzip::IStreamGetSize> {
  public:
    // False when the file cannot be opened for reading.
    bool Open(const std::string& path);

    sevenzip::HRESULT QueryInterface(const sevenzip::GUID& iid, void** object) override;
    sevenzip::HRESULT Read(void* data, std::uint32_t size, std::uint32_t* processed) override;
    sevenzip::HRESULT Seek(std::int64_t offset, std::uint32_t origin,
                           std::uint64_t* position) override;
    sevenzip::HRESULT GetSize(std::uint64_t* size) override;

  private:
    platform::UniqueFd fd_;
};

// An output stream over one newly created file.
class COutFileStream final : public sevenzip::ComObject<COutFileStream, sevenzip::IOutStream> {
  public:
    // Creates `name` in the open folder; fails when anything, a symbolic
    // link included, is already there.
    bool Create(int folder, const std::string& name);
    // Set on the open file before it is closed.
    bool SetMTime(const sevenzip::FILETIME& time);
    bool SetMode(mode_t mode);
    bool DropWriteBits();
    bool Close();

    sevenzip::HRESULT QueryInterface(const sevenzip::GUID& iid, void** object) override;
    sevenzip::HRESULT Write(const void* data, std::uint32_t size,
                            std::uint32_t* processed) override;
    sevenzip::HRESULT Seek(std::int64_t offset, std::uint32_t origin,
                           std::uint64_t* position) override;
    sevenzip::HRESULT SetSize(std::uint64_t size) override;

  private:
    platform::UniqueFd fd_;
};

// Collects the text of a symbolic-link entry, which the archive stores as
// the entry's content. Text beyond the longest path the system takes is not
// kept; the entry then counts as too long.
class CLinkTextStream final
    : public sevenzip::ComObject<CLinkTextStream, sevenzip::ISequentialOutStream> {
  public:
    static constexpr std::size_t kMaxLength = 4095;

    sevenzip::HRESULT QueryInterface(const sevenzip::GUID& iid, void** object) override;
    sevenzip::HRESULT Write(const void* data, std::uint32_t size,
                            std::uint32_t* processed) override;

    const std::string& text() const { return text_; }
    bool too_long() const { return too_long_; }

  private:
    std::string text_;
    bool too_long_ = false;
};

}  // namespace lumbra::provision
