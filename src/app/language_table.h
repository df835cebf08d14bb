#pragma once
// The product's language codes and everything each one selects. The three
// locale mappings are separate on purpose: a user locale of 2052 (Chinese,
// PRC) gives traditional Chinese, while a stored 2052 gives simplified
// Chinese, and several stored identifiers fall back to English.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace lumbra::app {

struct LanguageRow {
    std::uint32_t code;
    std::string_view language;
    std::span<const std::uint32_t> from_user_locale;
    std::span<const std::uint32_t> from_stored_id;
    std::uint32_t written_id;  // what the language switch stores
    std::string_view file;     // language file under language/
    std::string_view skin_suffix;
    std::string_view locale_name;
    std::string_view menu_item;  // empty: no menu item of its own
};

inline constexpr std::uint32_t kEnglish = 0;
inline constexpr std::uint32_t kSimplifiedChinese = 936;

std::span<const LanguageRow> LanguageRows();

// Row of a language code; English for a code the table does not list.
const LanguageRow& LanguageRowFor(std::uint32_t code);

// The row whose menu item has this name (letter case ignored).
std::optional<std::uint32_t> LanguageFromMenuItem(std::string_view item);

// First mapping: the user's default locale identifier. Unlisted gives English.
std::uint32_t LanguageFromUserLocale(std::uint32_t user_lcid);

// Second mapping: a stored identifier (oem.ini or the per-user Config.ini).
// 0 means "not set" and keeps `current`; an unlisted value gives English.
std::uint32_t LanguageFromStoredId(std::uint32_t lcid, std::uint32_t current);

}  // namespace lumbra::app
