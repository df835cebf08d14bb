#pragma once
// SHA-256 of a byte string, as lower-case hexadecimal (libsodium).

#include <string>
#include <string_view>

namespace lumbra::backup {

std::string Sha256Hex(std::string_view bytes);

}  // namespace lumbra::backup
