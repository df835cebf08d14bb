#pragma once
// The content of one section stream of a language file: zero-terminated
// UTF-16LE strings "key=value", ended by an empty string, scrambled word by
// word with a 16-bit mask. Shared by the reader and the build-time writer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lumbra::app {

// Streams of this size or more are not language sections.
inline constexpr std::size_t kMaxSectionBytes = 131072;
// Values are cut to this many UTF-16 units.
inline constexpr std::size_t kMaxValueUnits = 259;

// Combines every 32-bit little-endian word that ends strictly before the end
// of the stream with the mask; only the low 16 bits of each word change, so
// the first UTF-16 unit of each pair of units is scrambled and the second is
// not. The operation is its own inverse.
void ScrambleWords(std::string& stream, std::uint16_t mask);

using LanguageEntries = std::vector<std::pair<std::string, std::string>>;

// Plain (unscrambled) stream bytes of the UTF-8 entries.
std::string EncodeEntries(const LanguageEntries& entries);

// The value of the first string whose part before its first '=' equals the
// key exactly, cut to kMaxValueUnits, as UTF-8. Strings without '=' are
// skipped; the walk stops at the first empty string or the stream's end.
std::optional<std::string> FindEntry(std::string_view plain_stream, std::string_view key);

// Every value FindEntry can find in a plain stream, by its key in UTF-16, so
// that a stream walked once answers any number of lookups.
using EntryIndex = std::unordered_map<std::u16string, std::string>;
EntryIndex IndexEntries(std::string_view plain_stream);

}  // namespace lumbra::app
