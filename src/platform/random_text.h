#pragma once
// Unguessable texts from the operating system's random source, for secrets
// that only one side of a boundary may know (a page's bridge key, say).
// Header only, so that the engine libraries use it without linking the
// platform library.

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace lumbra::platform {

// `bytes` random bytes as lower-case hexadecimal; empty when the system has
// no random source, so that a caller never gets a guessable text.
inline std::string RandomHex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    std::size_t filled = 0;
    while (filled < bytes) {
        const ssize_t got = ::getrandom(raw.data() + filled, bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {};
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes * 2);
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

}  // namespace lumbra::platform
