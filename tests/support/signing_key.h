/*
 * Holds one Ed25519 private key from OpenSSL behind a shared pointer, so copies of a SigningKey
 * share the key and the last copy frees it with EVP_PKEY_free. Keys come only from the two
 * factories. Both pass through the private constructor, which refuses a null key, so every
 * SigningKey that exists holds a usable key for Sign and PublicKeyBase64.
 */
#pragma once
// Ed25519 keys for the tests of signed downloads: the test key of
// tests/fixtures (the key the tests' deployment settings trust) and fresh
// keys of their own, which stand for anybody else's key.

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "provision/base64.h"

namespace lumbra::test {

class SigningKey {
  public:
    static SigningKey Fixture() {
        // SOURCE_ROOT must expand to a string literal, since it is joined with the path at compile
        // time.
        std::FILE* file = std::fopen(SOURCE_ROOT "/tests/fixtures/update_signing_key.pem", "r");
        if (file == nullptr) {
            throw std::runtime_error("the test signing key is missing");
        }
        // A file that is not a readable PEM private key gives null here, which the constructor
        // turns into "no signing key".
        EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
        std::fclose(file);
        return SigningKey(key);
    }

    static SigningKey Fresh() {
        EVP_PKEY* key = nullptr;
        // Each call makes a new random key pair; if the context or the generation fails, key stays
        // null and the constructor throws.
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        if (context != nullptr && EVP_PKEY_keygen_init(context) == 1) {
            EVP_PKEY_keygen(context, &key);
        }
        EVP_PKEY_CTX_free(context);
        return SigningKey(key);
    }

    // Base64 of the 32 raw bytes, as deployment.ini's UpdatePublicKey.
    std::string PublicKeyBase64() const {
        unsigned char raw[32];
        std::size_t size = sizeof raw;
        if (EVP_PKEY_get_raw_public_key(key_.get(), raw, &size) != 1) {
            throw std::runtime_error("no public key");
        }
        return provision::EncodeBase64(std::string_view(reinterpret_cast<char*>(raw), size));
    }

    // The detached signature: 64 raw bytes.
    std::string Sign(std::string_view bytes) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
        std::string signature(64, '\0');
        std::size_t size = signature.size();
        // Ed25519 signs the message itself in one pass, so no digest is named and the whole input
        // goes to a single EVP_DigestSign call.
        if (!context ||
            EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                           reinterpret_cast<const unsigned char*>(bytes.data()),
                           bytes.size()) != 1) {
            throw std::runtime_error("signing failed");
        }
        signature.resize(size);
        return signature;
    }

  private:
    explicit SigningKey(EVP_PKEY* key) : key_(key, &EVP_PKEY_free) {
        if (key == nullptr) {
            throw std::runtime_error("no signing key");
        }
    }
    std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace lumbra::test
