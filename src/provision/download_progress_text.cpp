/*
 * Formats download progress for display: sizes in decimal units, durations as clock text, and both
 * filled into caller-given patterns with {name} placeholders.
 */
#include "provision/download_progress_text.h"

#include <cmath>
#include <cstdio>

namespace lumbra::provision {
namespace {

void Fill(std::string& text, const std::string& name, const std::string& value) {
    // Searching again after the inserted value keeps a value that itself contains `name` from
    // being filled over and over.
    for (std::size_t at = text.find(name); at != std::string::npos;
         at = text.find(name, at + value.size())) {
        text.replace(at, name.size(), value);
    }
}

}  // namespace

std::string SizeText(std::uint64_t bytes) {
    const char* units[] = {"B", "kB", "MB", "GB", "TB"};
    auto value = static_cast<double>(bytes);
    int unit = 0;
    // Divides by 1000 up to TB. So 12,345,678 bytes becomes 12.3 MB and 850,000 becomes 850 kB (no
    // decimal from 100 up), and whole bytes never get one.
    while (value >= 1000.0 && unit < 4) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    if (unit == 0 || value >= 100.0) {
        std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    }
    return text;
}

std::string DurationText(std::uint64_t seconds) {
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60),
                      static_cast<unsigned long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu",
                      static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    }
    return text;
}

std::string ProgressDetail(const DownloadProgress& progress, const std::string& pattern,
                           const std::string& size_pattern) {
    if (progress.total == 0) {
        return {};
    }
    const std::uint64_t done = std::min(progress.done, progress.total);
    // A pace under one byte per second counts as unknown, which also keeps the division below away
    // from zero.
    const bool paced = progress.bytes_per_second >= 1.0;
    std::string text = paced ? pattern : size_pattern;
    Fill(text, "{done}", SizeText(done));
    Fill(text, "{total}", SizeText(progress.total));
    if (paced) {
        // Rounded up, so a last fraction of a second still shows: 6,000,000 bytes left at
        // 2,000,000 per second gives "0:03".
        const double left = static_cast<double>(progress.total - done) / progress.bytes_per_second;
        Fill(text, "{speed}", SizeText(static_cast<std::uint64_t>(progress.bytes_per_second)));
        Fill(text, "{left}", DurationText(static_cast<std::uint64_t>(std::ceil(left))));
    }
    return text;
}

}  // namespace lumbra::provision
