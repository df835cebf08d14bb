/*
 * Checks detached Ed25519 signatures with OpenSSL. A ".sig" file's contents become 64 raw
 * signature bytes, and the base64 public key becomes 32 raw key bytes. Both then go to a one-shot
 * verification over the whole message. VerifyFileSignature reads the file whole and hands it to
 * the same check.
 */
#include "provision/code_signature.h"

#include <openssl/evp.h>

#include <memory>

#include "platform/atomic_file.h"
#include "provision/base64.h"

namespace lumbra::provision {
namespace {

constexpr std::size_t kPublicKeyBytes = 32;

// These are deleters for unique_ptr, so the OpenSSL key and context are freed on every return path
// of VerifySignature.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Strips spaces, tabs and line ends from both ends only, so a base64 line ending in "\r\n" still
// decodes; blanks inside the text are left for the decoder.
std::string_view TrimBlanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::optional<std::string> ParseSignatureFile(std::string_view contents) {
    // Exactly 64 bytes are taken as the raw signature without decoding. Base64 text of 64 bytes is
    // 88 characters long, so it cannot be mistaken for this case.
    if (contents.size() == kSignatureBytes) {
        return std::string(contents);
    }
    auto decoded = DecodeBase64(TrimBlanks(contents));
    if (!decoded || decoded->size() != kSignatureBytes) {
        return std::nullopt;
    }
    return decoded;
}

bool VerifySignature(std::string_view message, std::string_view signature,
                     std::string_view public_key_base64) {
    if (signature.size() != kSignatureBytes) {
        return false;
    }
    const auto raw_key = DecodeBase64(TrimBlanks(public_key_base64));
    if (!raw_key || raw_key->size() != kPublicKeyBytes) {
        return false;
    }
    const std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw_key->data()),
        raw_key->size()));
    const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!key || !context) {
        return false;
    }
    // Ed25519 signs the message itself, not a digest of it: one call over
    // the whole message, with no digest named.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

bool VerifyFileSignature(const std::string& file, std::string_view signature,
                         std::string_view public_key_base64) {
    const auto content = platform::ReadWholeFile(file);
    return content && VerifySignature(*content, signature, public_key_base64);
}

}  // namespace lumbra::provision
