// The change log of the update dialog: the entries newer than the running
// version, in the order of the server's array.

#include <gtest/gtest.h>

#include <string>

#include "update/change_log.h"

namespace lumbra::update {
namespace {

struct ChangeLogCase {
    const char* name;
    std::string page;
    std::string expected;
};

TEST(ChangeLogTest, NewerEntriesInArrayOrder) {
    const ChangeLogCase cases[] = {
        {"two newer entries, the older one first in the array",
         R"([{"version":"1.0.6.0","date":"2025-06-01","content":["one","two"]},
             {"version":"1.0.4.0","date":"2025-01-01","content":["old"]},
             {"version":"1.0.7.0","date":"2025-07-01","content":["three"]}])",
         "- 1.0.6.0 (2025-06-01)\r\none\r\ntwo\r\n\r\n- 1.0.7.0 (2025-07-01)\r\nthree"},
        {"an entry without change lines",
         R"([{"version":"1.1","date":"d","content":[]},{"version":"1.2","date":"e"}])",
         "- 1.1 (d)\r\n\r\n\r\n- 1.2 (e)\r\n"},
        {"entries at or below the running version", R"([{"version":"1.0.5.0","date":"d",
         "content":["same"]},{"version":"1.0.5","date":"d"},{"version":"0.9","date":"d"}])",
         ""},
        {"an empty array", "[]", ""},
        {"not an array", R"({"version":"2.0"})", ""},
        {"not JSON", "[{\"version\":", ""},
        {"leading blank", R"( [{"version":"2.0","date":"d","content":["x"]}])", ""},
        {"an error page", "<html>404</html>", ""},
        {"nothing", "", ""},
        {"members of other kinds", R"([7,{"version":"2.0","date":3,"content":["a",4]}])",
         "- 2.0 (3)\r\na\r\n4"},
        // The JSON reader throws beyond its nesting limit; such a page is
        // no change log.
        {"arrays nested too deeply", std::string(1200, '['), ""},
        {"content nested too deeply",
         R"([{"version":"2.0","date":"d","content":)" + std::string(1200, '['), ""},
    };
    for (const ChangeLogCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BuildChangeLog(c.page, "1.0.5.0"), c.expected);
    }
}

}  // namespace
}  // namespace lumbra::update
