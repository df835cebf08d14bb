#pragma once
// The traditional (PKWARE) zip encryption of skin packs, and raw deflate.
//
// minizip as packaged here cannot be used for the cipher: its crypt.h walks
// zlib's 32-bit CRC table through an `unsigned long` pointer, which breaks on
// 64-bit systems. minizip keeps the archive structure (entries written and
// read raw); these functions do the cipher and the compression.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra::ui {

// The 12-byte encryption header (its last byte checks the password against
// the entry's CRC) followed by the enciphered data.
std::string ZipEncrypt(std::string_view data, std::string_view password, std::uint32_t crc);

// The plain data after the header; empty when the password check fails.
std::optional<std::string> ZipDecrypt(std::string_view data, std::string_view password,
                                      std::uint32_t crc);

std::string RawDeflate(std::string_view data);
// Empty when the stream is damaged or does not inflate to `expected_size`.
std::optional<std::string> RawInflate(std::string_view data, std::size_t expected_size);

std::uint32_t Crc32(std::string_view data);

}  // namespace lumbra::ui
