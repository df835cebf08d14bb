#pragma once
// Detached Ed25519 signatures of what the update server hands out (the
// release manifest, the setup program, the patch library). Such bytes are
// trusted only when the signature published beside them, "<address>.sig",
// verifies against the public key of the deployment settings.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra::provision {

inline constexpr std::size_t kSignatureBytes = 64;

// The 64 signature bytes of a ".sig" file, which holds them raw or as base64
// text (blanks and a line break around it allowed); nothing for anything
// else.
std::optional<std::string> ParseSignatureFile(std::string_view contents);

// True when `signature` is the Ed25519 signature of `message` under the
// public key given as base64 of its 32 raw bytes. A malformed key or a
// wrong signature gives false.
bool VerifySignature(std::string_view message, std::string_view signature,
                     std::string_view public_key_base64);

// The same over the whole contents of a file; a missing or unreadable file
// gives false.
bool VerifyFileSignature(const std::string& file, std::string_view signature,
                         std::string_view public_key_base64);

}  // namespace lumbra::provision
