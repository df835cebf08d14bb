// What of a refused address the user's browser may get, and what a page's
// log text becomes: the rules without a window.

#include "chat/foreign_address.h"

#include <gtest/gtest.h>

#include "chat/native_obj.h"

namespace lumbra::chat {
namespace {

TEST(ForeignAddressTest, TheBrowserGetsWebAddressesWithoutTheToken) {
    const std::string token = "5f2c9a";
    struct Case {
        const char* address;
        std::optional<std::string> opened;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/x?token=5f2c9a&a=1#part", "http://127.0.0.1:8080/x?a=1#part"},
        {"https://example.org/?token=5f2c9a", "https://example.org/"},
        {"HTTPS://Example.org/p", "HTTPS://Example.org/p"},
        {"http://h/p?a=1&token=other&token=5f2c9a&b", "http://h/p?a=1&b"},
        {"http://h/p?%74oken=5f2c9a&z", "http://h/p?z"},
        {"http://h/p?tokens=1&atoken=2", "http://h/p?tokens=1&atoken=2"},
        {"http://h/p?&&a", "http://h/p?a"},
        // The token's value anywhere else: not opened at all.
        {"http://h/5f2c9a/p", std::nullopt},
        {"http://h/p#token=5f2c9a", std::nullopt},
        {"http://h/p?x=%35f2c9a", std::nullopt},
        {"http://h/p?x=5F2C9A", std::nullopt},
        // Only web addresses.
        {"file:///etc/passwd", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"data:text/html,<p>x", std::nullopt},
        {"ftp://h/file", std::nullopt},
        {"http:", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AddressForSystemBrowser(c.address, token), c.opened) << c.address;
    }
    // Without a token only the parameter goes.
    EXPECT_EQ(AddressForSystemBrowser("http://h/p?token=&a=1", ""), "http://h/p?a=1");
}

TEST(PageLogTextTest, ControlCharactersGoAndLongTextsAreCut) {
    struct Case {
        std::u16string text;
        std::string logged;
    };
    const Case cases[] = {
        {u"plain ✓", "plain ✓"},
        {u"one\r\n2001-01-01 00:00:00-forged", "one2001-01-01 00:00:00-forged"},
        {u"a\tb\x1b[31mc\x7f"
         u"d",
         "ab[31mcd"},
        {std::u16string(u"nul") + u'\0' + u"end", "nulend"},
        {u"c1\u0085next\u009bx", "c1nextx"},
        {u"line\u2028para\u2029end", "lineparaend"},
        {u"\xD800x", "\xEF\xBF\xBDx"},  // an unpaired surrogate
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PageLogText(c.text), c.logged);
    }
    EXPECT_EQ(PageLogText(std::u16string(100000, u'x')), std::string(kPageLogChars, 'x'));
    // Characters, not units: a text of emoji keeps as many of them.
    std::u16string faces;
    for (std::size_t i = 0; i < kPageLogChars + 10; ++i) {
        faces += u"🙂";
    }
    std::string expected;
    for (std::size_t i = 0; i < kPageLogChars; ++i) {
        expected += "🙂";
    }
    EXPECT_EQ(PageLogText(faces), expected);
}

}  // namespace
}  // namespace lumbra::chat
