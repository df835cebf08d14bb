/*
 * Converts text between UTF-8, UTF-16 and code pages. It covers round trips, counted versus
 * zero-ended input, replacement characters for malformed sequences, and an ANSI page that follows
 * the locale.
 */
#include "platform/text_conversion.h"

#include <gtest/gtest.h>

#include <clocale>

namespace lumbra::platform {
namespace {

TEST(TextConversion, Utf8AndUtf16RoundTrip) {
    const std::string text = "Grüße, 世界 😀 مرحبا";
    const std::u16string wide = Utf8ToUtf16(text);
    // The count is 7 units for "Grüße, ", 2 for the Chinese, 1 space, 2 for the emoji, 1 space and
    // 5 Arabic letters, which makes 18.
    EXPECT_EQ(wide.size(), 18u);  // the emoji takes a surrogate pair
    EXPECT_EQ(Utf16ToUtf8(wide), text);
    EXPECT_EQ(Utf16ToCodePage(wide, CodePage::Utf8), text);
}

TEST(TextConversion, CountedInputKeepsEmbeddedZeros) {
    const std::string text("a\0b", 3);
    EXPECT_EQ(Utf8ToUtf16(text), std::u16string(u"a\0b", 3));
    // The pointer overload stops at the first zero, and a null pointer gives an empty string.
    EXPECT_EQ(Utf8ToUtf16(text.c_str()), u"a");
    EXPECT_EQ(Utf8ToUtf16(static_cast<const char*>(nullptr)), u"");
}

TEST(TextConversion, MalformedInputBecomesReplacementCharacters) {
    EXPECT_EQ(Utf8ToUtf16("a\xC3"), u"a\uFFFD");                    // truncated sequence
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");            // overlong '/'
    EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(TextConversion, AnsiUsesTheLocaleCharacterSet) {
    // The C locale's character set is ASCII: what it lacks becomes '?'.
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    // The text setlocale returns may be overwritten by the next call, so it is copied before the
    // locale changes and is restored at the end.
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(Utf16ToCodePage(u"abc äö", CodePage::Ansi), "abc ??");
    if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {
        EXPECT_EQ(Utf16ToCodePage(u"abc äö", CodePage::Ansi), "abc äö");
    }
    std::setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
}  // namespace lumbra::platform
