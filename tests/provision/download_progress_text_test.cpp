// The line under the installer's bar: sizes in decimal units, the pace and
// the time left at that pace, and nothing that guesses before it knows.

#include "provision/download_progress_text.h"

#include <gtest/gtest.h>

namespace lumbra::provision {
namespace {

constexpr char kPattern[] = "{done} of {total} · {speed}/s · {left} left";
constexpr char kSizes[] = "{done} of {total}";

TEST(DownloadProgressText, SizesPaceAndTimeLeft) {
    struct Case {
        const char* name;
        DownloadProgress progress;
        const char* expected;
    };
    const Case cases[] = {
        {"a typical bundle", {52'300'000, 181'000'000, 4'200'000}, "52.3 MB of 181 MB · 4.2 MB/s · 0:31 left"},
        {"slow and long", {1'000, 2'000'000'000, 150'000}, "1.0 kB of 2.0 GB · 150 kB/s · 3:42:14 left"},
        {"no pace yet: sizes only", {999, 10'000, 0}, "999 B of 10.0 kB"},
        {"done", {10'000, 10'000, 5'000}, "10.0 kB of 10.0 kB · 5.0 kB/s · 0:00 left"},
        {"more than announced is capped", {12'000, 10'000, 5'000}, "10.0 kB of 10.0 kB · 5.0 kB/s · 0:00 left"},
        {"no total: nothing to say", {5'000, 0, 1'000}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProgressDetail(c.progress, kPattern, kSizes), c.expected);
    }
}

}  // namespace
}  // namespace lumbra::provision
