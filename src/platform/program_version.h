#pragma once
// The version a program file carries. The build stamps it into the file (see
// cmake/VersionStamp.cmake) as a fixed record of two 32-bit words in the ELF
// section ".lumbra_version", and this reads it back from the file on disk.

#include <cstdint>
#include <optional>
#include <string>

namespace lumbra::platform {

struct FileVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t build = 0;
    std::uint16_t revision = 0;
};

// Empty when the file cannot be read, is not an ELF file, or has no stamp.
std::optional<FileVersion> ReadFileVersion(const std::string& path);

}  // namespace lumbra::platform
