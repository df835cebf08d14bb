/*
 * Converts text between UTF-8, UTF-16, UTF-32 and the locale's character set. The decoders
 * NextUtf8 and NextCodePoint turn each malformed unit into U+FFFD and always advance, and the
 * Append helpers encode one code point, so each Unicode conversion is a loop of decode then
 * append. Conversions to or from the locale's set go through iconv, opened on each call under the
 * name AnsiCodePageName reports and reset after each failure, so one bad character does not stop
 * the rest.
 */
#include "platform/text_conversion.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <memory>

namespace lumbra::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects a code point no greater than 0x10FFFF. Example: U+1F600 minus 0x10000 is 0xF600, giving
// the pair 0xD83D, 0xDE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// Example: U+00E9 gives 0xC3 0xA9. Callers pass only valid code points or U+FFFD, so the four-byte
// branch never sees a value above 0x10FFFF.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one UTF-8 sequence at `pos`. Overlong forms, surrogates and
// truncated sequences consume one byte and give U+FFFD, so decoding always
// makes progress.
char32_t NextUtf8(std::string_view text, size_t& pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    // Requires pos to be inside the text, which every caller's loop condition guarantees.
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        // Continuation bytes 0x80 to 0xBF and bytes 0xF8 and above cannot start a sequence.
        ++pos;
        return kReplacement;
    }
    if (pos + length > text.size()) {
        ++pos;
        return kReplacement;
    }
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    // Example: C0 80 decodes to 0, below the two-byte minimum 0x80, so it gives U+FFFD and moves
    // one byte; the lone 80 then gives a second U+FFFD.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kReplacement;
    }
    pos += length;
    return cp;
}

struct IconvCloser {
    void operator()(iconv_t handle) const { iconv_close(handle); }
};
using IconvHandle = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

}  // namespace

char32_t NextCodePoint(std::u16string_view text, size_t& pos) {
    // Requires pos < text.size(). Example: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600;
    // a high surrogate without a low one consumes only itself, so the next unit is decoded on its
    // own.
    const char16_t unit = text[pos++];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (pos < text.size() && text[pos] >= 0xDC00 && text[pos] <= 0xDFFF) {
            const char16_t low = text[pos++];
            return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
        }
        return kReplacement;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return kReplacement;
    }
    return unit;
}

std::u16string Utf8ToUtf16(const char* zero_terminated) {
    if (zero_terminated == nullptr) {
        return {};
    }
    return Utf8ToUtf16(std::string_view(zero_terminated));
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // One UTF-8 byte never yields more than one UTF-16 unit, so this reserve is never exceeded.
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        AppendUtf16(out, NextUtf8(text, pos));
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        AppendUtf8(out, NextCodePoint(text, pos));
    }
    return out;
}

std::string CodePageToUtf8(std::string_view bytes, CodePage page) {
    if (page == CodePage::Utf8) {
        return Utf16ToUtf8(Utf8ToUtf16(bytes));  // the round trip replaces malformed bytes
    }
    const std::string charset = AnsiCodePageName();
    IconvHandle converter(iconv_open("UTF-8", charset.c_str()));
    // iconv_open signals failure with (iconv_t)-1, not null, so the check compares against that
    // value.
    if (converter.get() == reinterpret_cast<iconv_t>(-1)) {
        (void)converter.release();  // nothing was opened, so nothing is closed
        return {};
    }
    std::string out;
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char buffer[4096];
    while (in_left > 0) {
        char* out_at = buffer;
        std::size_t out_left = sizeof buffer;
        // E2BIG only means the buffer filled; what was converted is appended and the loop calls
        // iconv again with the bytes left.
        const std::size_t result = iconv(converter.get(), &in, &in_left, &out_at, &out_left);
        out.append(buffer, sizeof buffer - out_left);
        if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // An invalid or incomplete byte: replace it and go on after it.
            AppendUtf8(out, kReplacement);
            ++in;
            --in_left;
            // Resets the converter's shift state so that decoding resumes from a known state after
            // the skipped byte.
            iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

std::string Utf32ToUtf8(std::u32string_view text) {
    std::string out;
    for (const char32_t cp : text) {
        // Values above 0x10FFFF and surrogate code points become U+FFFD.
        const bool valid = cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        AppendUtf8(out, valid ? cp : kReplacement);
    }
    return out;
}

std::u32string Utf8ToUtf32(std::string_view text) {
    std::u32string out;
    for (std::size_t pos = 0; pos < text.size();) {
        out.push_back(NextUtf8(text, pos));
    }
    return out;
}

void CutUtf16(std::u16string& text, std::size_t max_units) {
    if (text.size() <= max_units) {
        return;
    }
    std::size_t keep = max_units;
    // Example: max_units 3 on a, b and a surrogate pair leaves index 2 a high surrogate, so only a
    // and b are kept; max_units 0 gives empty text.
    if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) {
        --keep;
    }
    text.resize(keep);
}

std::string AnsiCodePageName() {
    const char* name = nl_langinfo(CODESET);
    // nl_langinfo follows the LC_CTYPE chosen through setlocale; a null or empty answer falls back
    // to the ASCII name.
    return (name != nullptr && *name != '\0') ? name : "ANSI_X3.4-1968";
}

std::string Utf16ToCodePage(std::u16string_view text, CodePage page) {
    if (page == CodePage::Utf8) {
        return Utf16ToUtf8(text);
    }
    const std::string charset = AnsiCodePageName();
    IconvHandle converter(iconv_open(charset.c_str(), "UTF-32LE"));
    if (converter.get() == reinterpret_cast<iconv_t>(-1)) {
        (void)converter.release();  // nothing was opened, so nothing is closed
        return {};
    }
    // One code point at a time, so that a character the target set lacks
    // becomes '?' without losing the rest of the text.
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        const char32_t cp = NextCodePoint(text, pos);
        // The code point as four little-endian bytes, matching UTF-32LE. Example: U+00E9 gives E9
        // 00 00 00.
        unsigned char in_bytes[4] = {static_cast<unsigned char>(cp & 0xFF),
                                     static_cast<unsigned char>((cp >> 8) & 0xFF),
                                     static_cast<unsigned char>((cp >> 16) & 0xFF),
                                     static_cast<unsigned char>((cp >> 24) & 0xFF)};
        char out_bytes[16];
        char* in_ptr = reinterpret_cast<char*>(in_bytes);
        size_t in_left = sizeof in_bytes;
        char* out_ptr = out_bytes;
        size_t out_left = sizeof out_bytes;
        if (iconv(converter.get(), &in_ptr, &in_left, &out_ptr, &out_left) ==
            static_cast<size_t>(-1)) {
            // Resetting leaves no partial state for the next code point; an unpaired surrogate,
            // already U+FFFD, also becomes '?' when the set lacks that character.
            iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
            out.push_back('?');
            continue;
        }
        out.append(out_bytes, out_ptr);
    }
    return out;
}

}  // namespace lumbra::platform
