/*
 * Encodes and decodes standard base64 through OpenSSL's EVP routines. The output buffer is sized
 * beforehand, then trimmed to the length OpenSSL reports.
 */
#include "provision/base64.h"

#include <openssl/evp.h>

#include <memory>

namespace lumbra::provision {
namespace {

struct EncodeContextDeleter {
    void operator()(EVP_ENCODE_CTX* context) const { EVP_ENCODE_CTX_free(context); }
};

const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
    // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
    // writes. For example, 5 bytes give 4*((5+2)/3)+1 = 9, trimmed to 8.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), Bytes(bytes),
                                       static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
    std::unique_ptr<EVP_ENCODE_CTX, EncodeContextDeleter> context(EVP_ENCODE_CTX_new());
    if (!context) {
        return std::nullopt;
    }
    // OpenSSL's decoder skips line breaks and spaces; the server's texts have
    // none, so such a text is refused rather than guessed at.
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') {
            return std::nullopt;
        }
    }
    // An upper bound of three bytes per four characters, plus three spare for a partial final
    // group. For example, 8 characters reserve 9 bytes.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    auto* at = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    EVP_DecodeInit(context.get());
    if (EVP_DecodeUpdate(context.get(), at, &written, Bytes(text), static_cast<int>(text.size())) <
        0) {
        return std::nullopt;
    }
    int tail = 0;
    // DecodeFinal flushes what the update held back and fails on bad trailing input. The result is
    // the update's length plus the tail.
    if (EVP_DecodeFinal(context.get(), at + written, &tail) != 1) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(tail));
    return out;
}

}  // namespace lumbra::provision
