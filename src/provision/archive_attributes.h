#pragma once
// What an item's attribute value says about the file to create: whether it
// is a symbolic link, and which permission bits it may have here.

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace lumbra::provision {

// Set in an attribute value whose high 16 bits hold a Unix mode.
inline constexpr std::uint32_t kFileAttributeUnixExtension = 0x8000;

struct ItemAttributes {
    bool is_link = false;
    // The permission bits to give the file or folder; none leaves the mode
    // it was created with.
    std::optional<mode_t> mode;
    // Windows' read-only flag without a Unix mode: write bits are taken away.
    bool read_only = false;
};

// Decodes the attribute value. A Unix mode keeps only its permission bits
// without group and other write: an archive cannot hand out setuid, setgid
// or sticky bits, nor make a file that other users may change.
ItemAttributes DecodeAttributes(std::uint32_t attributes, bool is_directory);

}  // namespace lumbra::provision
