#include "provision/archive_attributes.h"

#include <sys/stat.h>

namespace lumbra::provision {

namespace {

constexpr std::uint32_t kFileAttributeReadOnly = 0x1;
constexpr mode_t kAllowedBits = 0777 & ~static_cast<mode_t>(S_IWGRP | S_IWOTH);

}  // namespace

ItemAttributes DecodeAttributes(std::uint32_t attributes, bool is_directory) {
    ItemAttributes decoded;
    const auto unix_mode = static_cast<mode_t>(attributes >> 16);
    if ((attributes & kFileAttributeUnixExtension) != 0 && unix_mode != 0) {
        decoded.is_link = !is_directory && S_ISLNK(unix_mode);
        if (!decoded.is_link) {
            decoded.mode = unix_mode & kAllowedBits;
        }
        return decoded;
    }
    // Values with any of the top four bits set carry no meaning above the
    // low 14 bits.
    if ((attributes & 0xF0000000u) != 0) {
        attributes &= 0x3FFF;
    }
    decoded.read_only = !is_directory && (attributes & kFileAttributeReadOnly) != 0;
    return decoded;
}

}  // namespace lumbra::provision
