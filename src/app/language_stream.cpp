#include "app/language_stream.h"

#include "platform/text_conversion.h"

namespace lumbra::app {

void ScrambleWords(std::string& stream, std::uint16_t mask) {
    // Word i covers bytes [i, i + 4); it is scrambled when i + 4 < size.
    for (std::size_t i = 0; i + 4 < stream.size(); i += 4) {
        stream[i] = static_cast<char>(static_cast<unsigned char>(stream[i]) ^ (mask & 0xFF));
        stream[i + 1] = static_cast<char>(static_cast<unsigned char>(stream[i + 1]) ^ (mask >> 8));
    }
}

std::string EncodeEntries(const LanguageEntries& entries) {
    std::string out;
    const auto put = [&](std::u16string_view units) {
        for (const char16_t unit : units) {
            out.push_back(static_cast<char>(unit & 0xFF));
            out.push_back(static_cast<char>(unit >> 8));
        }
        out.append(2, '\0');
    };
    for (const auto& [key, value] : entries) {
        put(platform::Utf8ToUtf16(key + "=" + value));
    }
    put(u"");
    return out;
}

std::optional<std::string> FindEntry(std::string_view plain_stream, std::string_view key) {
    const std::u16string wanted = platform::Utf8ToUtf16(key);
    std::size_t pos = 0;
    while (pos + 1 < plain_stream.size()) {
        std::u16string text;
        for (; pos + 1 < plain_stream.size(); pos += 2) {
            const char16_t unit =
                static_cast<char16_t>(static_cast<unsigned char>(plain_stream[pos]) |
                                      (static_cast<unsigned char>(plain_stream[pos + 1]) << 8));
            if (unit == 0) {
                pos += 2;
                break;
            }
            text.push_back(unit);
        }
        if (text.empty()) {
            break;
        }
        const auto eq = text.find(u'=');
        if (eq == std::u16string::npos || std::u16string_view(text).substr(0, eq) != wanted) {
            continue;
        }
        std::u16string value = text.substr(eq + 1);
        platform::CutUtf16(value, kMaxValueUnits);
        return platform::Utf16ToUtf8(value);
    }
    return std::nullopt;
}

}  // namespace lumbra::app
