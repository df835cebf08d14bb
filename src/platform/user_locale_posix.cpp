/*
 * Maps POSIX locale names to Windows locale identifiers through a fixed table. LcidFromPosixLocale
 * strips the codeset and modifier, then searches the table twice, first for language with
 * territory and then for the language alone, falling back to 1033. UserDefaultLcid feeds it the
 * first non-empty of three environment variables.
 */
#include <cstdlib>
#include <string>

#include "platform/user_locale.h"

namespace lumbra::platform {
namespace {

struct LocaleRow {
    std::string_view name;  // "ll" or "ll_CC"
    std::uint32_t lcid;
};

// Language with territory first; a language alone gives its main locale.
constexpr LocaleRow kLocales[] = {
    {"ar_SA", 1025},  {"ar_IQ", 2049},  {"ar_EG", 3073},  {"ar_LY", 4097},  {"ar_DZ", 5121},
    {"ar_MA", 6145},  {"ar_TN", 7169},  {"ar_OM", 8193},  {"ar_YE", 9217},  {"ar_SY", 10241},
    {"ar_JO", 11265}, {"ar_LB", 12289}, {"ar_KW", 13313}, {"ar_AE", 14337}, {"ar_BH", 15361},
    {"ar_QA", 16385}, {"ar", 1025},     {"zh_TW", 1028},  {"zh_CN", 2052},  {"zh_HK", 3076},
    {"zh_SG", 4100},  {"zh_MO", 5124},  {"zh", 2052},     {"cs", 1029},     {"da", 1030},
    {"de_DE", 1031},  {"de_CH", 2055},  {"de_AT", 3079},  {"de_LU", 4103},  {"de_LI", 5127},
    {"de", 1031},     {"el", 1032},     {"en_US", 1033},  {"en_GB", 2057},  {"en_AU", 3081},
    {"en_CA", 4105},  {"en_NZ", 5129},  {"en_IE", 6153},  {"en_ZA", 7177},  {"en_IN", 16393},
    {"en", 1033},     {"es_ES", 3082},  {"es_MX", 2058},  {"es_AR", 11274}, {"es_CO", 9226},
    {"es_CL", 13322}, {"es", 3082},     {"fi", 1035},     {"fr_FR", 1036},  {"fr_BE", 2060},
    {"fr_CA", 3084},  {"fr_CH", 4108},  {"fr_LU", 5132},  {"fr", 1036},     {"he", 1037},
    {"hu", 1038},     {"it_IT", 1040},  {"it_CH", 2064},  {"it", 1040},     {"ja", 1041},
    {"ko", 1042},     {"nl_NL", 1043},  {"nl_BE", 2067},  {"nl", 1043},     {"nb", 1044},
    {"no", 1044},     {"pl", 1045},     {"pt_BR", 1046},  {"pt_PT", 2070},  {"pt", 2070},
    {"ro", 1048},     {"ru", 1049},     {"hr", 1050},     {"sk", 1051},     {"sv_SE", 1053},
    {"sv_FI", 2077},  {"sv", 1053},     {"th", 1054},     {"tr", 1055},     {"uk", 1058},
    {"id", 1057},     {"vi", 1066},
};

constexpr std::uint32_t kEnglishUs = 1033;

}  // namespace

std::uint32_t LcidFromPosixLocale(std::string_view name) {
    // "ll_CC.codeset@modifier": only language and territory matter.
    const auto cut = name.find_first_of(".@");
    if (cut != std::string_view::npos) {
        name = name.substr(0, cut);
    }
    // Example: C.UTF-8 is cut to C and gives 1033.
    if (name.empty() || name == "C" || name == "POSIX") {
        return kEnglishUs;
    }
    const auto underscore = name.find('_');
    // With no underscore, find gives npos and the language is the whole name.
    const std::string_view language = name.substr(0, underscore);
    // Two passes, so a row's position matters only among rows of the same pass; matching is
    // case-sensitive. Example: de_AT@euro becomes de_AT and matches 3079, while de_BE has no row
    // and falls back to de, 1031.
    for (const LocaleRow& row : kLocales) {
        if (row.name == name) {
            return row.lcid;
        }
    }
    for (const LocaleRow& row : kLocales) {
        if (row.name == language) {
            return row.lcid;
        }
    }
    return kEnglishUs;
}

std::uint32_t UserDefaultLcid() {
    // The first set, non-empty variable decides even when it maps to nothing known; later
    // variables are not consulted.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return LcidFromPosixLocale(value);
        }
    }
    return kEnglishUs;
}

}  // namespace lumbra::platform
