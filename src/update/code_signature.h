#pragma once
// Detached Ed25519 signatures of the code the update server hands out (the
// setup program and the patch library). Such a file is started or loaded
// only when the signature published beside it, "<address>.sig", verifies
// against the public key of the deployment settings.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra::update {

inline constexpr std::size_t kSignatureBytes = 64;

// The 64 signature bytes of a ".sig" file, which holds them raw or as base64
// text (blanks and a line break around it allowed); nothing for anything
// else.
std::optional<std::string> ParseSignatureFile(std::string_view contents);

// True when `signature` is the Ed25519 signature of the whole file under the
// public key given as base64 of its 32 raw bytes. A missing or unreadable
// file, a malformed key or a wrong signature all give false.
bool VerifyFileSignature(const std::string& file, std::string_view signature,
                         std::string_view public_key_base64);

}  // namespace lumbra::update
