/*
 * Checks the language table three ways: the code a user locale number maps to, the code a stored
 * identifier maps to (the fallback argument comes back only for 0), and that every row agrees with
 * the menu-item and stored-identifier lookups. Numbers the table does not map give 0, and a code
 * with no row gets the en.dat row.
 */
#include "app/language_table.h"

#include <gtest/gtest.h>

#include <set>

namespace lumbra::app {
namespace {

TEST(LanguageTable, UserLocaleMapping) {
    // Each pair is an input number and the code expected back; a 0 in second place means the
    // number has no mapping, as for 99999.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {2052, 950}, {1028, 950}, {1025, 0},     {1037, 0},     {3082, 1145}, {1034, 1145},
        {2070, 860}, {1046, 0},   {1038, 12504}, {1030, 12524}, {1033, 0},    {99999, 0},
    };
    for (const auto& [lcid, code] : cases) {
        EXPECT_EQ(LanguageFromUserLocale(lcid), code) << lcid;
    }
}

TEST(LanguageTable, StoredIdentifierMapping) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {2052, 936}, {1025, 864}, {16385, 864}, {1046, 860},    {2070, 860},    {1037, 1255},
        {3082, 0},   {1030, 0},   {1038, 0},    {12504, 12504}, {12524, 12524}, {4242, 0},
    };
    for (const auto& [lcid, code] : cases) {
        // Unknown identifiers such as 4242 give 0, not the fallback 866, so only the 0 case below
        // shows the fallback passing through.
        EXPECT_EQ(LanguageFromStoredId(lcid, 866), code) << lcid;
    }
    EXPECT_EQ(LanguageFromStoredId(0, 866), 866u);  // not set: unchanged
}

TEST(LanguageTable, RowsAreConsistent) {
    std::set<std::string_view> files;
    std::set<std::string_view> items;
    for (const LanguageRow& row : LanguageRows()) {
        files.insert(row.file);
        if (!row.menu_item.empty()) {
            items.insert(row.menu_item);
            EXPECT_EQ(LanguageFromMenuItem(row.menu_item), row.code);
        }
        // The identifier the switch writes must lead back to the same language.
        EXPECT_EQ(LanguageFromStoredId(row.written_id, 12345), row.code) << row.language;
    }
    // The sets count distinct values, and rows with an empty menu item add nothing to items, so
    // the two counts can differ.
    EXPECT_EQ(files.size(), 23u);
    EXPECT_EQ(items.size(), 22u);
    // The upper-case name still resolves to 1141, so menu items match regardless of case.
    EXPECT_EQ(LanguageFromMenuItem("MENUDE"), 1141u);
    EXPECT_FALSE(LanguageFromMenuItem("menuXX").has_value());
    const LanguageRow& simplified = LanguageRowFor(kSimplifiedChinese);
    EXPECT_EQ(simplified.file, "cn.dat");
    EXPECT_EQ(simplified.skin_suffix, "en");
    EXPECT_EQ(simplified.locale_name, "en_GB");
    EXPECT_EQ(LanguageRowFor(777).file, "en.dat");
}

}  // namespace
}  // namespace lumbra::app
