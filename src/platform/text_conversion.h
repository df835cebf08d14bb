#pragma once
// Text conversions between the encodings the product meets: UTF-8 inside the
// program, UTF-16 where a file format asks for it, and the locale's 8-bit
// character set (the "ANSI code page") in the log file.
//
// Malformed input never fails a conversion: bad UTF-8 bytes and unpaired
// surrogates become U+FFFD, and characters the target character set lacks
// become '?'. Only a conversion that cannot be set up at all (an unknown
// character set) yields empty text.

#include <string>
#include <string_view>

namespace lumbra::platform {

enum class CodePage {
    Ansi,  // the character set of the current C locale (LC_CTYPE)
    Utf8,
};

// Whole input up to its terminating zero.
std::u16string Utf8ToUtf16(const char* zero_terminated);
// Counted input; embedded zeros are kept.
std::u16string Utf8ToUtf16(std::string_view text);

std::string Utf16ToUtf8(std::u16string_view text);

std::string Utf16ToCodePage(std::u16string_view text, CodePage page);

// Bytes in the code page (a server's answer, for example) as UTF-8 text;
// invalid bytes become U+FFFD. Each call converts its bytes on their own.
std::string CodePageToUtf8(std::string_view bytes, CodePage page);

// Code points (for example the 4-byte wide text of a C library) and back.
std::string Utf32ToUtf8(std::u32string_view text);
std::u32string Utf8ToUtf32(std::string_view text);

// Cuts UTF-16 text to at most `max_units` units without leaving half a
// surrogate pair at the end.
void CutUtf16(std::u16string& text, std::size_t max_units);

// The name iconv knows the ANSI code page by, for example "UTF-8".
std::string AnsiCodePageName();

// Decodes one code point from UTF-16 at `pos`, advancing it; unpaired
// surrogates give U+FFFD.
char32_t NextCodePoint(std::u16string_view text, size_t& pos);

}  // namespace lumbra::platform
