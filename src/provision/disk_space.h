#pragma once
// Free space where an archive is about to be unpacked.

#include <cstdint>
#include <optional>
#include <string>

namespace lumbra::provision {

// The bytes an unprivileged writer may still use on the file system that
// holds `folder` (or, while it does not exist yet, its nearest existing
// parent); empty when the file system cannot be asked.
std::optional<std::uint64_t> AvailableBytes(const std::string& folder);

}  // namespace lumbra::provision
