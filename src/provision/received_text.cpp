/*
 * Converts bytes received from a server into UTF-8 text. UTF-8 input makes a round trip through
 * UTF-16 with the platform helpers. Any other input goes through iconv from the locale's ANSI code
 * page, where each byte iconv rejects becomes U+FFFD and the conversion state is reset. If iconv
 * cannot open that charset, the result is an empty string.
 */
#include "provision/received_text.h"

#include <iconv.h>

#include <array>
#include <cerrno>

#include "platform/text_conversion.h"

namespace lumbra::provision {
namespace {

constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

// Owns one iconv conversion descriptor and closes it on destruction, but only when iconv_open
// succeeded.
class Iconv {
  public:
    Iconv(const char* to, const char* from) : handle_(::iconv_open(to, from)) {}
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    ~Iconv() {
        if (ok()) {
            ::iconv_close(handle_);
        }
    }
    // iconv_open reports failure as (iconv_t)-1, not as a null handle.
    bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return handle_; }

  private:
    iconv_t handle_;
};

std::string AnsiToUtf8(std::string_view bytes) {
    const std::string charset = platform::AnsiCodePageName();
    Iconv converter("UTF-8", charset.c_str());
    if (!converter.ok()) {
        return {};
    }
    std::string out;
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::array<char, 4096> buffer;
    while (in_left > 0) {
        char* out_at = buffer.data();
        std::size_t out_left = buffer.size();
        const std::size_t result = ::iconv(converter.get(), &in, &in_left, &out_at, &out_left);
        // Whatever iconv converted before it stopped is kept, including the text before a rejected
        // byte.
        out.append(buffer.data(), buffer.size() - out_left);
        // E2BIG only means the 4096-byte buffer filled up, so the loop just goes round again with
        // an empty buffer. Any other error skips exactly one input byte. For example, a rejected
        // byte between "A" and "B" gives "A", U+FFFD, "B".
        if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // An invalid or incomplete byte: replace it and go on after it.
            out += kReplacementUtf8;
            ++in;
            --in_left;
            ::iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

}  // namespace

std::string ReceivedBytesToText(std::string_view bytes, bool utf8) {
    if (utf8) {
        // The round trip through UTF-16 replaces every malformed byte.
        return platform::Utf16ToUtf8(platform::Utf8ToUtf16(bytes));
    }
    return AnsiToUtf8(bytes);
}

}  // namespace lumbra::provision
