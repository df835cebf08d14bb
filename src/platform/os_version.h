#pragma once
// The operating-system version record and the release names the product
// checks at start-up.
//
// The release table is the Windows one the product was designed for; it is
// kept and tested with injected records. The running Linux system reports its
// own family, which names itself "Linux".

#include <cstdint>
#include <optional>
#include <string>

namespace lumbra::platform {

enum class OsFamily { Windows, Linux };

struct OsVersionRecord {
    OsFamily family = OsFamily::Windows;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
    std::uint16_t service_pack_major = 0;
};

class OsVersionSource {
  public:
    virtual ~OsVersionSource() = default;
    // Empty when the version cannot be read.
    virtual std::optional<OsVersionRecord> Read() const = 0;
};

// The system the program runs on (uname): family Linux, kernel major/minor.
class RunningSystemVersionSource final : public OsVersionSource {
  public:
    std::optional<OsVersionRecord> Read() const override;
};

// A fixed record, for tests and for callers that already know the version.
class FixedVersionSource final : public OsVersionSource {
  public:
    explicit FixedVersionSource(std::optional<OsVersionRecord> record) : record_(record) {}
    std::optional<OsVersionRecord> Read() const override { return record_; }

  private:
    std::optional<OsVersionRecord> record_;
};

// "Windows10", "Windows8.1", "Linux", ...; empty for a release the table
// does not list.
std::string OsNameFromVersion(const OsVersionRecord& record);

// Whether the system offers what the design expected of Windows 6.0 and
// later; every Linux system the product builds on does.
bool IsNt6OrLater(const OsVersionRecord& record);

}  // namespace lumbra::platform
