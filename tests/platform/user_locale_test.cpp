/*
 * Maps POSIX locale names to numeric locale identifiers and picks the user's default from the
 * environment, where LC_ALL takes precedence over LC_MESSAGES and LANG.
 */
#include "platform/user_locale.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace lumbra::platform {
namespace {

TEST(UserLocale, PosixNamesMapToLocaleIdentifiers) {
    // A language with different regions gets different values, with or without an encoding or
    // modifier suffix. An unknown region such as ar_XX still gets a value other than 1033. C,
    // POSIX, C.UTF-8, unknown and empty names all fall to 1033.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"de_DE.UTF-8", 1031}, {"de_AT@euro", 3079},  {"pt_BR.UTF-8", 1046},
        {"pt_PT", 2070},       {"zh_CN.UTF-8", 2052}, {"zh_TW", 1028},
        {"ar_EG.UTF-8", 3073}, {"ar_XX", 1025},       {"es_ES.UTF-8", 3082},
        {"he_IL", 1037},       {"C", 1033},           {"POSIX", 1033},
        {"C.UTF-8", 1033},     {"xx_YY", 1033},       {"", 1033},
    };
    for (const auto& [name, lcid] : cases) {
        EXPECT_EQ(LcidFromPosixLocale(name), lcid) << name;
    }
}

TEST(UserLocale, LcAllWinsOverMessagesAndLang) {
    test::ScopedEnv all("LC_ALL", std::string("ja_JP.UTF-8"));
    test::ScopedEnv messages("LC_MESSAGES", std::string("fr_FR.UTF-8"));
    test::ScopedEnv lang("LANG", std::string("ru_RU.UTF-8"));
    EXPECT_EQ(UserDefaultLcid(), 1041u);
    test::ScopedEnv no_all("LC_ALL", std::nullopt);
    EXPECT_EQ(UserDefaultLcid(), 1036u);
}

}  // namespace
}  // namespace lumbra::platform
