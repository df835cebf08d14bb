#pragma once
// The user's default locale as a Windows locale identifier (LCID), which is
// what the product's language tables are keyed by. Taken from the POSIX
// locale of the environment (LC_ALL, then LC_MESSAGES, then LANG).

#include <cstdint>
#include <string_view>

namespace lumbra::platform {

// 1033 (English, United States) when the locale is unset, "C"/"POSIX" or unknown.
std::uint32_t UserDefaultLcid();

// Maps a POSIX locale name such as "pt_BR.UTF-8" or "de_AT@euro".
std::uint32_t LcidFromPosixLocale(std::string_view name);

}  // namespace lumbra::platform
