/*
 * Implements the query signature and the credential deciphering with OpenSSL's EVP interface.
 * SignQuery hashes the query followed by the suffix with MD5 and writes each digest byte as two
 * lower-case hex digits. DecipherCredential decodes the base64, checks the sizes, deciphers
 * AES-128 in ECB mode without padding handling, and cuts the plaintext at its first zero byte.
 * Both functions report failure as an empty string.
 */
#include "config/server_config_crypto.h"

#include "provision/base64.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <memory>

namespace lumbra::config {
namespace {

constexpr std::size_t kAesKeyBytes = 16;
constexpr std::size_t kAesBlockBytes = 16;

// Lets unique_ptr free the cipher context on every early return in DecipherCredential.
struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string SignQuery(std::string_view query, std::string_view suffix) {
    std::string message(query);
    message.append(suffix);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_md5(), nullptr) !=
        1) {
        return {};
    }
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        std::array<char, 3> pair{};
        // Three chars hold two digits plus the terminator; byte 0x0a becomes "0a", so a 16-byte
        // MD5 digest gives 32 digits.
        std::snprintf(pair.data(), pair.size(), "%02x", digest[i]);
        hex += pair.data();
    }
    return hex;
}

std::string DecipherCredential(std::string_view base64_text, std::string_view key) {
    const auto ciphertext = provision::DecodeBase64(base64_text);
    // The ciphertext must be whole 16-byte blocks, such as 32 or 48 bytes; 20 bytes, or an empty
    // decode, fails here before OpenSSL is touched.
    if (!ciphertext || ciphertext->empty() || ciphertext->size() % kAesBlockBytes != 0 ||
        key.size() != kAesKeyBytes) {
        return {};
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, Bytes(key), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
        return {};
    }
    // One block of room beyond the input covers whatever Update and Final write together; the
    // resize below trims to the bytes actually written.
    std::string plain(ciphertext->size() + kAesBlockBytes, '\0');
    auto* at = reinterpret_cast<unsigned char*>(plain.data());
    int written = 0;
    if (EVP_DecryptUpdate(context.get(), at, &written, Bytes(*ciphertext),
                          static_cast<int>(ciphertext->size())) != 1) {
        return {};
    }
    int tail = 0;
    // With padding off, Final neither checks nor strips padding, so block-aligned input succeeds
    // here.
    if (EVP_DecryptFinal_ex(context.get(), at + written, &tail) != 1) {
        return {};
    }
    plain.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(tail));
    // Zero bytes fill out the last block. A 5-byte value deciphered from one 16-byte block is cut
    // to those 5 bytes, and a value with a zero byte inside is also cut there.
    const auto zero = plain.find('\0');
    if (zero != std::string::npos) {
        plain.resize(zero);
    }
    return plain;
}

}  // namespace lumbra::config
