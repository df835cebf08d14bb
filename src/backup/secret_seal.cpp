/*
 * Encrypts a text under a passphrase and opens it again. Seal derives a key with Argon2id from the
 * passphrase and a fresh random salt, then encrypts the whole text as one final message of an
 * XChaCha20-Poly1305 secretstream. The output is a head (magic, salt, the two cost values as
 * little-endian 64-bit numbers, stream header) followed by the ciphertext. Unseal reads that head
 * back, keeps the costs within the minimum and moderate limits, derives the same key and decrypts,
 * reporting a damaged input apart from a failed authentication.
 */
#include "backup/secret_seal.h"

#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace lumbra::backup {
namespace {

constexpr char kMagic[] = "LKSEAL01";
constexpr std::size_t kMagicBytes = 8;
// The head holds the magic, salt, operations cost, memory cost and stream header in that order;
// the ciphertext starts at kHeadBytes.
constexpr std::size_t kHeadBytes = kMagicBytes + crypto_pwhash_SALTBYTES + 8 + 8 +
                                   crypto_secretstream_xchacha20poly1305_HEADERBYTES;

// Least significant byte first, so 1 becomes 01 00 00 00 00 00 00 00.
void PutU64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// Reverses PutU64: reading index 7 down to 0 leaves in[0] in the lowest byte. Needs at least 8
// bytes.
std::uint64_t GetU64(std::string_view in) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(in[i]);
    }
    return value;
}

const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// The key; wiped by its owner.
struct Key {
    // Zeroed by the destructor, so every return from Seal or Unseal wipes the derived key.
    unsigned char bytes[crypto_secretstream_xchacha20poly1305_KEYBYTES];
    ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

bool DeriveKey(Key& key, std::string_view passphrase, const unsigned char* salt,
               unsigned long long ops, std::size_t mem) {
    return crypto_pwhash(key.bytes, sizeof key.bytes, passphrase.data(), passphrase.size(), salt,
                         ops, mem, crypto_pwhash_ALG_ARGON2ID13) == 0;
}

}  // namespace

std::optional<std::string> Seal(std::string_view plain, std::string_view passphrase) {
    // An empty passphrase is refused.
    if (sodium_init() < 0 || passphrase.empty()) {
        return std::nullopt;
    }
    unsigned char salt[crypto_pwhash_SALTBYTES];
    randombytes_buf(salt, sizeof salt);
    // The moderate costs are stored in the head so that Unseal uses the same ones.
    const unsigned long long ops = crypto_pwhash_OPSLIMIT_MODERATE;
    const std::size_t mem = crypto_pwhash_MEMLIMIT_MODERATE;
    Key key;
    if (!DeriveKey(key, passphrase, salt, ops, mem)) {
        return std::nullopt;
    }
    crypto_secretstream_xchacha20poly1305_state state;
    unsigned char header[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
    crypto_secretstream_xchacha20poly1305_init_push(&state, header, key.bytes);
    std::string out(kMagic, kMagicBytes);
    out.append(reinterpret_cast<const char*>(salt), sizeof salt);
    PutU64(out, ops);
    PutU64(out, mem);
    out.append(reinterpret_cast<const char*>(header), sizeof header);
    std::vector<unsigned char> cipher(plain.size() + crypto_secretstream_xchacha20poly1305_ABYTES);
    unsigned long long written = 0;
    crypto_secretstream_xchacha20poly1305_push(&state, cipher.data(), &written, Bytes(plain),
                                               plain.size(), nullptr, 0,
                                               crypto_secretstream_xchacha20poly1305_TAG_FINAL);
    sodium_memzero(&state, sizeof state);
    out.append(reinterpret_cast<const char*>(cipher.data()), written);
    return out;
}

// Every failure before decryption is kDamaged, even a key that cannot be derived; only a failed
// pull or a tag other than FINAL gives kWrongPassphrase, because authentication cannot tell a
// wrong key from altered ciphertext.
Opened Unseal(std::string_view sealed, std::string_view passphrase) {
    if (sodium_init() < 0) {
        return {OpenFailure::kDamaged, {}};
    }
    // The smallest valid input is the head plus ABYTES, which is the ciphertext of an empty text.
    if (sealed.size() < kHeadBytes + crypto_secretstream_xchacha20poly1305_ABYTES ||
        std::memcmp(sealed.data(), kMagic, kMagicBytes) != 0) {
        return {OpenFailure::kDamaged, {}};
    }
    const std::string_view salt = sealed.substr(kMagicBytes, crypto_pwhash_SALTBYTES);
    const std::uint64_t ops = GetU64(sealed.substr(kMagicBytes + crypto_pwhash_SALTBYTES, 8));
    const std::uint64_t mem = GetU64(sealed.substr(kMagicBytes + crypto_pwhash_SALTBYTES + 8, 8));
    // The costs are bounded so that a file cannot ask for more work or memory than Seal itself
    // uses.
    if (ops < crypto_pwhash_OPSLIMIT_MIN || ops > crypto_pwhash_OPSLIMIT_MODERATE ||
        mem < crypto_pwhash_MEMLIMIT_MIN || mem > crypto_pwhash_MEMLIMIT_MODERATE) {
        return {OpenFailure::kDamaged, {}};
    }
    Key key;
    if (!DeriveKey(key, passphrase, Bytes(salt), ops, static_cast<std::size_t>(mem))) {
        return {OpenFailure::kDamaged, {}};
    }
    const std::string_view header =
        sealed.substr(kHeadBytes - crypto_secretstream_xchacha20poly1305_HEADERBYTES,
                      crypto_secretstream_xchacha20poly1305_HEADERBYTES);
    crypto_secretstream_xchacha20poly1305_state state;
    if (crypto_secretstream_xchacha20poly1305_init_pull(&state, Bytes(header), key.bytes) != 0) {
        return {OpenFailure::kDamaged, {}};
    }
    const std::string_view cipher = sealed.substr(kHeadBytes);
    // After the size check the cipher has at least ABYTES bytes, so this length never goes below
    // zero.
    std::string plain(cipher.size() - crypto_secretstream_xchacha20poly1305_ABYTES, '\0');
    unsigned long long length = 0;
    unsigned char tag = 0;
    const int pulled = crypto_secretstream_xchacha20poly1305_pull(
        &state, reinterpret_cast<unsigned char*>(plain.data()), &length, &tag, Bytes(cipher),
        cipher.size(), nullptr, 0);
    sodium_memzero(&state, sizeof state);
    if (pulled != 0 || tag != crypto_secretstream_xchacha20poly1305_TAG_FINAL) {
        sodium_memzero(plain.data(), plain.size());
        return {OpenFailure::kWrongPassphrase, {}};
    }
    // Trimmed to the length that pull reports.
    plain.resize(length);
    return {OpenFailure::kNone, std::move(plain)};
}

}  // namespace lumbra::backup
