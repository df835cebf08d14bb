#pragma once
// The two secrets shared with the configuration server at work: the MD5
// signature of the configuration query and the deciphering of the object-store
// credentials in its answer. Both keys arrive in standard base64 from the
// deployment settings; none of these functions logs anything.

#include <string>
#include <string_view>

namespace lumbra::config {

// 32 lower-case hexadecimal digits of MD5(query followed by suffix).
std::string SignQuery(std::string_view query, std::string_view suffix);

// Deciphers one credential: base64 of AES-128 ciphertext in ECB mode, block by
// block with no padding removed, under the 16-byte key; the plaintext ends at
// its first zero byte. Empty when the text does not decode or decipher.
std::string DecipherCredential(std::string_view base64_text, std::string_view key);

}  // namespace lumbra::config
