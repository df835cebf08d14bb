// Language files on any bytes: the compound-file reader with the section
// index behind every text lookup, and the stream format on its own, where
// the index must agree with a plain walk of the stream for every key.

#include "app/language_file_cache.h"
#include "app/language_stream.h"
#include "fuzz_input.h"
#include "platform/text_conversion.h"

using lumbra::fuzz::Check;

namespace {

constexpr std::uint16_t kMask = 0x3C5A;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = lumbra::fuzz::AsText(data, size);
    if (const auto file = lumbra::app::ParseLanguageFile(bytes, kMask)) {
        for (const auto& [name, entries] : file->sections) {
            for (const auto& [key, value] : entries) {
                Check(value.size() <= 4 * lumbra::app::kMaxValueUnits);
            }
            file->Find(name, "Title");
        }
    }

    // The bytes as a plain section stream.
    const lumbra::app::EntryIndex index = lumbra::app::IndexEntries(bytes);
    for (const auto& [key, value] : index) {
        const std::string key_text = lumbra::platform::Utf16ToUtf8(key);
        // A key that does not survive the trip to UTF-8 and back (an unpaired
        // surrogate) can never be asked for.
        if (lumbra::platform::Utf8ToUtf16(key_text) == key) {
            Check(lumbra::app::FindEntry(bytes, key_text) == value);
        }
    }
    std::string scrambled(bytes);
    lumbra::app::ScrambleWords(scrambled, kMask);
    lumbra::app::ScrambleWords(scrambled, kMask);
    Check(scrambled == bytes);
    return 0;
}
