/*
 * Builds and reads the section streams of a language file. EncodeEntries turns UTF-8 pairs into
 * plain stream bytes, and ScrambleWords is applied to those bytes separately; applying it a second
 * time with the same mask gives the plain bytes back. FindEntry and IndexEntries both read plain
 * bytes through the one WalkEntries loop, so they agree on which strings count and where the walk
 * stops. Both cut values with ValueText.
 */
#include "app/language_stream.h"

#include "platform/text_conversion.h"

namespace lumbra::app {

// Worked sizes: with 10 bytes, words 0 and 4 are scrambled and bytes 8 and 9 stay plain; with 8
// bytes only word 0 is, since 4 + 4 < 8 fails.
void ScrambleWords(std::string& stream, std::uint16_t mask) {
    // Word i covers bytes [i, i + 4); it is scrambled when i + 4 < size.
    for (std::size_t i = 0; i + 4 < stream.size(); i += 4) {
        // The low mask byte goes to the first byte and the high byte to the second, so the whole
        // first little-endian unit of the word is combined with the mask.
        stream[i] = static_cast<char>(static_cast<unsigned char>(stream[i]) ^ (mask & 0xFF));
        stream[i + 1] = static_cast<char>(static_cast<unsigned char>(stream[i + 1]) ^ (mask >> 8));
    }
}

std::string EncodeEntries(const LanguageEntries& entries) {
    std::string out;
    // Writes each unit low byte first, then one zero unit as the terminator.
    const auto put = [&](std::u16string_view units) {
        for (const char16_t unit : units) {
            out.push_back(static_cast<char>(unit & 0xFF));
            out.push_back(static_cast<char>(unit >> 8));
        }
        out.append(2, '\0');
    };
    for (const auto& [key, value] : entries) {
        std::string entry = key;
        entry += '=';
        entry += value;
        put(platform::Utf8ToUtf16(entry));
    }
    // Only a terminator: the empty string that ends the stream. One entry "a"="b" gives 6 bytes
    // for "a=b", 2 zero bytes and 2 more, 10 in all.
    put(u"");
    return out;
}

namespace {

// Calls `visit(key, value)` for each string holding "=", in order, until it
// returns true, the walk meets an empty string or the stream ends.
template <typename Visit>
void WalkEntries(std::string_view plain_stream, Visit&& visit) {
    std::size_t pos = 0;
    // A lone trailing byte can never form a unit and is ignored.
    while (pos + 1 < plain_stream.size()) {
        std::u16string text;
        for (; pos + 1 < plain_stream.size(); pos += 2) {
            const auto unit =
                static_cast<char16_t>(static_cast<unsigned char>(plain_stream[pos]) |
                                      (static_cast<unsigned char>(plain_stream[pos + 1]) << 8));
            if (unit == 0) {
                // Steps past the terminator, so the next pass starts at the next string.
                pos += 2;
                break;
            }
            text.push_back(unit);
        }
        // An empty string ends the walk. A last string with no terminator before the stream's end
        // is still visited.
        if (text.empty()) {
            break;
        }
        const auto eq = text.find(u'=');
        if (eq == std::u16string::npos) {
            continue;
        }
        const std::u16string_view whole(text);
        if (visit(whole.substr(0, eq), whole.substr(eq + 1))) {
            return;
        }
    }
}

std::string ValueText(std::u16string_view units) {
    std::u16string value(units);
    platform::CutUtf16(value, kMaxValueUnits);
    return platform::Utf16ToUtf8(value);
}

}  // namespace

// The key is compared as UTF-16 units, so a match needs the same characters exactly; letter case
// counts.
std::optional<std::string> FindEntry(std::string_view plain_stream, std::string_view key) {
    const std::u16string wanted = platform::Utf8ToUtf16(key);
    std::optional<std::string> found;
    WalkEntries(plain_stream, [&](std::u16string_view name, std::u16string_view value) {
        if (name != wanted) {
            return false;
        }
        found = ValueText(value);
        return true;
    });
    return found;
}

// Every call to visit returns false, so the whole stream is walked once.
EntryIndex IndexEntries(std::string_view plain_stream) {
    EntryIndex index;
    WalkEntries(plain_stream, [&](std::u16string_view name, std::u16string_view value) {
        // The first of equal keys is the one a lookup finds.
        if (!index.contains(std::u16string(name))) {
            index.emplace(name, ValueText(value));
        }
        return false;
    });
    return index;
}

}  // namespace lumbra::app
