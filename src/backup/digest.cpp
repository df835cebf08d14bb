/*
 * Hashes the bytes with libsodium's SHA-256 and turns the 32-byte digest into 64 lower-case hex
 * characters.
 */
#include "backup/digest.h"

#include <sodium.h>

namespace lumbra::backup {

std::string Sha256Hex(std::string_view bytes) {
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return hex;
}

}  // namespace lumbra::backup
