#pragma once
// The file streams the 7-Zip library reads archives from and writes items to.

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

// An output stream over one created file (an existing file is replaced).
class COutFileStream final : public sevenzip::ComObject<COutFileStream, sevenzip::IOutStream> {
  public:
    bool Create(const std::string& path);
    // Sets the modification time before the file is closed.
    bool SetMTime(const sevenzip::FILETIME& time);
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

}  // namespace lumbra::provision
