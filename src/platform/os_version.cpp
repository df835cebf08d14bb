/*
 * Reads the running kernel's version through uname and maps version records to release names.
 * Linux records name themselves, and Windows records go through a major/minor table.
 */
#include "platform/os_version.h"

#include <sys/utsname.h>

#include <cstdlib>

namespace lumbra::platform {

std::optional<OsVersionRecord> RunningSystemVersionSource::Read() const {
    utsname name{};
    if (::uname(&name) != 0) {
        return std::nullopt;
    }
    OsVersionRecord record;
    record.family = OsFamily::Linux;
    char* end = nullptr;
    // The release is read as dotted numbers, each stopping at the first non-digit:
    // "6.8.0-45-generic" gives 6, 8, 0. A release with no leading number leaves major, minor and
    // build at 0.
    record.major = static_cast<std::uint32_t>(std::strtoul(name.release, &end, 10));
    if (end != nullptr && *end == '.') {
        record.minor = static_cast<std::uint32_t>(std::strtoul(end + 1, &end, 10));
    }
    if (end != nullptr && *end == '.') {
        record.build = static_cast<std::uint32_t>(std::strtoul(end + 1, &end, 10));
    }
    return record;
}

std::string OsNameFromVersion(const OsVersionRecord& record) {
    if (record.family == OsFamily::Linux) {
        return "Linux";
    }
    switch (record.major) {
        case 5:
            switch (record.minor) {
                case 0:
                    return "Windows2000";
                case 1:
                    return "WindowsXP";
                case 2:
                    return "Windows2003";
            }
            break;
        case 6:
            switch (record.minor) {
                case 0:
                    return "Vista";
                case 1:
                    // On 6.1, any non-zero service pack major gives "Windows7.1".
                    return record.service_pack_major == 0 ? "Windows7" : "Windows7.1";
                case 2:
                    return "Windows8";
                case 3:
                    return "Windows8.1";
            }
            break;
        case 10:
            if (record.minor == 0) {
                // Under 10.0 the build decides: 21999 gives "Windows10", and 22000 or later gives
                // "Windows11".
                return record.build < 22000 ? "Windows10" : "Windows11";
            }
            break;
    }
    return {};
}

bool IsNt6OrLater(const OsVersionRecord& record) {
    return record.family == OsFamily::Linux || record.major >= 6;
}

}  // namespace lumbra::platform
