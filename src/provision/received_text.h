#pragma once
// Turns bytes received from a server into the program's UTF-8 text.
//
// A server's answer is in UTF-8 or in the locale's 8-bit character set (the
// "ANSI code page"). Bytes that are not valid in that encoding become U+FFFD,
// so a conversion never fails. Each call converts its bytes on their own: a
// character whose bytes arrive in two separate calls becomes two U+FFFD,
// which is what the text helpers' chunk-by-chunk reading gives.

#include <string>
#include <string_view>

namespace lumbra::provision {

std::string ReceivedBytesToText(std::string_view bytes, bool utf8);

}  // namespace lumbra::provision
