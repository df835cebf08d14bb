#pragma once
// The line under the installer's bar: how much of how much has arrived, how
// fast, and how long the rest will take at that pace.

#include <cstdint>
#include <string>

namespace lumbra::provision {

struct DownloadProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;  // 0: not known
    double bytes_per_second = 0;
};

// "12.3 MB", "850 kB", "999 B": decimal units, as download sizes are given.
std::string SizeText(std::uint64_t bytes);
// "0:07", "12:05", "1:02:03".
std::string DurationText(std::uint64_t seconds);

// `pattern` with "{done}", "{total}", "{speed}" and "{left}" filled in;
// `size_pattern` (only "{done}" and "{total}") while no pace is known yet.
// Empty while the total is unknown.
std::string ProgressDetail(const DownloadProgress& progress, const std::string& pattern,
                           const std::string& size_pattern);

}  // namespace lumbra::provision
