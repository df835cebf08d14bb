#include "web/host/preferred_languages.h"

#include <gtest/gtest.h>

namespace lumbra::web {
namespace {

// GLib's names for the product's language become the web's tags, in order,
// once each; the plain C locale asks for nothing.
TEST(WebLanguages, GlibNamesBecomeWebTags) {
    struct Case {
        std::vector<const char*> names;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"ar_EG", "ar", "C.UTF-8", "C", nullptr}, {"ar-EG", "ar"}},
        {{"ja_JP.UTF-8", "ja_JP", "ja.UTF-8", "ja", "C", nullptr}, {"ja-JP", "ja"}},
        {{"sr_RS@latin", "sr_RS", "sr", nullptr}, {"sr-RS", "sr"}},
        {{"C", "POSIX", nullptr}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WebLanguages(c.names.data()), c.expected) << c.names.front();
    }
}

}  // namespace
}  // namespace lumbra::web
