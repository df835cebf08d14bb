/*
 * Holds one fixed table of language rows and answers four lookups from it: by code, by menu item
 * name, by user locale and by stored identifier. Each lookup scans the rows in table order and
 * takes the first match. Each has its own fallback: row 0 for an unknown code, nothing for an
 * unknown menu item, and kEnglish for an unlisted locale or stored identifier. Every row's
 * written_id is in its own stored list and in no earlier row's, so a stored written_id reads back
 * as the same code.
 */
#include "app/language_table.h"

#include <array>

#include "platform/ascii_text.h"

namespace lumbra::app {
namespace {

using Ids = std::span<const std::uint32_t>;

constexpr std::uint32_t kEnUser[] = {1033};
constexpr std::uint32_t kPtUser[] = {2070};
constexpr std::uint32_t kPtStored[] = {1046, 2070};
constexpr std::uint32_t kFr[] = {1036};
// Arabic has sixteen stored identifiers but no user-locale ones. Hebrew and simplified Chinese
// also have none, so the user-locale mapping never returns 864, 936 or 1255.
constexpr std::uint32_t kArStored[] = {1025, 2049,  3073,  4097,  5121,  6145,  7169,  8193,
                                       9217, 10241, 11265, 12289, 13313, 14337, 15361, 16385};
constexpr std::uint32_t kRu[] = {1049};
constexpr std::uint32_t kJp[] = {1041};
// A stored 2052 selects simplified Chinese, while a user locale of 2052 is matched by kTrUser
// below.
constexpr std::uint32_t kCnStored[] = {2052};
constexpr std::uint32_t kTrUser[] = {1028, 2052};
constexpr std::uint32_t kTrStored[] = {1028};
constexpr std::uint32_t kSe[] = {1053};
constexpr std::uint32_t kId[] = {1057};
constexpr std::uint32_t kDe[] = {1031};
constexpr std::uint32_t kEsUser[] = {1034, 3082};
constexpr std::uint32_t kEsStored[] = {1034};
constexpr std::uint32_t kCy[] = {1032};
constexpr std::uint32_t kTk[] = {1055};
constexpr std::uint32_t kIl[] = {1037};
constexpr std::uint32_t kKo[] = {1042};
constexpr std::uint32_t kIt[] = {1040};
constexpr std::uint32_t kNl[] = {1043};
constexpr std::uint32_t kPl[] = {1045};
constexpr std::uint32_t kCz[] = {1029};
constexpr std::uint32_t kMd[] = {1048};
constexpr std::uint32_t kHuUser[] = {1038};
// For Hungarian and Danish the stored identifier is the language code itself, which is also what
// the switch writes for them.
constexpr std::uint32_t kHuStored[] = {12504};
constexpr std::uint32_t kDkUser[] = {1030};
constexpr std::uint32_t kDkStored[] = {12524};

// An empty list never matches; it is used where a row takes no identifier from that mapping.
constexpr Ids kNoIds{};

// English is the fallback of every mapping, so its lists only name the
// identifiers that point at it explicitly.
constexpr std::array kRows = {
    LanguageRow{0, "English", kNoIds, kEnUser, 1033, "en.dat", "en", "en_GB", "menuEn"},
    LanguageRow{860, "Portuguese", kPtUser, kPtStored, 1046, "pt.dat", "pt", "pt_PT", "menuPT"},
    LanguageRow{863, "French", kFr, kFr, 1036, "fr.dat", "fr", "fr_FR", "menuFR"},
    LanguageRow{864, "Arabic", kNoIds, kArStored, 9217, "ar.dat", "ar", "ar_EG", "menuAR"},
    LanguageRow{866, "Russian", kRu, kRu, 1049, "ru.dat", "ru", "ru_RU", "menuRU"},
    LanguageRow{932, "Japanese", kJp, kJp, 1041, "jp.dat", "jp", "ja_JP", "menuJP"},
    LanguageRow{936, "Chinese (simplified)", kNoIds, kCnStored, 2052, "cn.dat", "en", "en_GB", ""},
    LanguageRow{950, "Chinese (traditional)", kTrUser, kTrStored, 1028, "tr.dat", "tr", "zh_HK",
                "menuTR"},
    LanguageRow{1053, "Swedish", kSe, kSe, 1053, "se.dat", "se", "sv_SE", "menuSE"},
    LanguageRow{1057, "Indonesian", kId, kId, 1057, "id.dat", "id", "id_ID", "menuID"},
    LanguageRow{1141, "German", kDe, kDe, 1031, "de.dat", "de", "de_DE", "menuDE"},
    LanguageRow{1145, "Spanish", kEsUser, kEsStored, 1034, "es.dat", "es", "es_ES", "menuES"},
    LanguageRow{1253, "Greek", kCy, kCy, 1032, "cy.dat", "cy", "el_GR", "menuCY"},
    LanguageRow{1254, "Turkish", kTk, kTk, 1055, "tk.dat", "tk", "tr_TR", "menuTK"},
    LanguageRow{1255, "Hebrew", kNoIds, kIl, 1037, "il.dat", "il", "he_IL", "menuIL"},
    LanguageRow{1361, "Korean", kKo, kKo, 1042, "ko.dat", "ko", "ko_KR", "menuKO"},
    LanguageRow{10521, "Italian", kIt, kIt, 1040, "it.dat", "it", "it_IT", "menuIT"},
    LanguageRow{10522, "Dutch", kNl, kNl, 1043, "nl.dat", "nl", "nl_NL", "menuNL"},
    LanguageRow{12501, "Polish", kPl, kPl, 1045, "pl.dat", "pl", "pl_PL", "menuPL"},
    LanguageRow{12502, "Czech", kCz, kCz, 1029, "cz.dat", "cz", "cs_CZ", "menuCZ"},
    LanguageRow{12503, "Romanian", kMd, kMd, 1048, "md.dat", "md", "ro_RO", "menuMD"},
    LanguageRow{12504, "Hungarian", kHuUser, kHuStored, 12504, "hu.dat", "hu", "hu_HU", "menuHU"},
    LanguageRow{12524, "Danish", kDkUser, kDkStored, 12524, "dk.dat", "dk", "da_DK", "menuDK"},
};

// A linear scan; each list holds at most sixteen identifiers.
bool Contains(Ids ids, std::uint32_t id) {
    for (const std::uint32_t candidate : ids) {
        if (candidate == id) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::span<const LanguageRow> LanguageRows() {
    return kRows;
}

const LanguageRow& LanguageRowFor(std::uint32_t code) {
    for (const LanguageRow& row : kRows) {
        if (row.code == code) {
            return row;
        }
    }
    // Any code not in the table, for example 1, gets the English row.
    return kRows[0];
}

std::optional<std::uint32_t> LanguageFromMenuItem(std::string_view item) {
    for (const LanguageRow& row : kRows) {
        // Simplified Chinese has an empty menu_item and is skipped, so no item name selects it and
        // an empty name matches nothing.
        if (!row.menu_item.empty() && platform::EqualsIgnoreAsciiCase(row.menu_item, item)) {
            return row.code;
        }
    }
    return std::nullopt;
}

// Example: user locale 2052 matches no list before the traditional Chinese row, whose kTrUser
// holds it, so the result is 950. A user locale of 1033 is listed nowhere and falls back to 0.
std::uint32_t LanguageFromUserLocale(std::uint32_t user_lcid) {
    for (const LanguageRow& row : kRows) {
        if (Contains(row.from_user_locale, user_lcid)) {
            return row.code;
        }
    }
    return kEnglish;
}

// Example: stored 2052 matches kCnStored and gives 936, and stored 1033 matches the English row.
// Stored 0 returns `current` unchanged.
std::uint32_t LanguageFromStoredId(std::uint32_t lcid, std::uint32_t current) {
    if (lcid == 0) {
        return current;
    }
    for (const LanguageRow& row : kRows) {
        if (Contains(row.from_stored_id, lcid)) {
            return row.code;
        }
    }
    return kEnglish;
}

}  // namespace lumbra::app
