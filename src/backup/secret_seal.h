#pragma once
// The secrets of a backup, sealed under the user's passphrase: the key comes
// from the passphrase through Argon2id (crypto_pwhash, a fresh salt each
// time), the data is encrypted and authenticated with XChaCha20-Poly1305 in
// libsodium's secretstream. The sealed form:
//   "LKSEAL01" | salt (16) | opslimit (8, little-endian) | memlimit (8) |
//   stream header (24) | one final message
// Opening refuses cost figures above the moderate ones, so a crafted file
// cannot have the program spend minutes or gigabytes deriving a key.

#include <optional>
#include <string>
#include <string_view>

namespace lumbra::backup {

std::optional<std::string> Seal(std::string_view plain, std::string_view passphrase);

enum class OpenFailure { kNone, kDamaged, kWrongPassphrase };

struct Opened {
    OpenFailure failure = OpenFailure::kNone;
    std::string plain;
};

// A wrong passphrase and a changed ciphertext cannot be told apart; both
// come back as kWrongPassphrase. kDamaged is a file too short or of another
// form.
Opened Unseal(std::string_view sealed, std::string_view passphrase);

}  // namespace lumbra::backup
