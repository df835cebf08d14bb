/*
 * Implements the traditional zip stream cipher, whose three keys are updated by each plain byte,
 * along with zlib helpers for CRC-32 and headerless deflate streams. ZipEncrypt writes ten random
 * bytes and two CRC bytes as a 12-byte header before the data. ZipDecrypt replays that header to
 * bring the keys to the same state, then checks the last header byte against the CRC's top byte.
 * Both sides must use the same password and CRC for the data to come back.
 */
#include "ui/zip_crypto.h"

#include <zlib.h>

#include <array>
#include <random>

namespace lumbra::ui {
namespace {

// Decryption has to consume all twelve header bytes, or its keys would not match the state the
// data was enciphered with.
constexpr std::size_t kHeaderSize = 12;

// The three 32-bit keys of the cipher, advanced by every plain byte.
class CipherKeys {
  public:
    // The keys start from fixed seeds, then take in each password byte as if it were plain text.
    explicit CipherKeys(std::string_view password) {
        for (const char c : password) {
            Update(static_cast<unsigned char>(c));
        }
    }

    // Reads only the third key and changes nothing; this is the keystream byte for the next
    // position.
    unsigned char Stream() const {
        const std::uint32_t temp = (keys_[2] | 2) & 0xFFFF;
        return static_cast<unsigned char>(((temp * (temp ^ 1)) >> 8) & 0xFF);
    }

    // Both Encode and Decode feed this the plain byte, so the encoder and the decoder advance
    // their keys identically.
    void Update(unsigned char plain) {
        keys_[0] = CrcByte(keys_[0], plain);
        keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
        keys_[2] = CrcByte(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
    }

    unsigned char Encode(unsigned char plain) {
        const unsigned char cipher = plain ^ Stream();
        Update(plain);
        return cipher;
    }

    // Bytes must be decoded in order, because each call advances the keys with the plain byte it
    // recovers.
    unsigned char Decode(unsigned char cipher) {
        const unsigned char plain = cipher ^ Stream();
        Update(plain);
        return plain;
    }

  private:
    static std::uint32_t CrcByte(std::uint32_t crc, unsigned char byte) {
        // zlib's CRC table, fetched once; it is indexed by the low byte of crc XOR byte.
        static const z_crc_t* const table = get_crc_table();
        return table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    }

    std::array<std::uint32_t, 3> keys_{0x12345678u, 0x23456789u, 0x34567890u};
};

}  // namespace

// A start value of 0 gives the standard CRC-32 of the bytes.
std::uint32_t Crc32(std::string_view data) {
    return static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string ZipEncrypt(std::string_view data, std::string_view password, std::uint32_t crc) {
    CipherKeys keys(password);
    std::string out;
    out.reserve(kHeaderSize + data.size());
    std::random_device random;
    // The loop runs for i = 0..9: ten random bytes, leaving the last two header places for the
    // CRC.
    for (std::size_t i = 0; i + 2 < kHeaderSize; ++i) {
        out.push_back(static_cast<char>(keys.Encode(static_cast<unsigned char>(random() & 0xFF))));
    }
    // The last header byte is the CRC's top byte, which is the one ZipDecrypt checks; the byte
    // before it is not checked.
    out.push_back(static_cast<char>(keys.Encode(static_cast<unsigned char>((crc >> 16) & 0xFF))));
    out.push_back(static_cast<char>(keys.Encode(static_cast<unsigned char>((crc >> 24) & 0xFF))));
    for (const char c : data) {
        out.push_back(static_cast<char>(keys.Encode(static_cast<unsigned char>(c))));
    }
    return out;
}

std::optional<std::string> ZipDecrypt(std::string_view data, std::string_view password,
                                      std::uint32_t crc) {
    if (data.size() < kHeaderSize) {
        return std::nullopt;
    }
    CipherKeys keys(password);
    unsigned char check = 0;
    // Every header byte is decoded to advance the keys; only the last decoded value is kept for
    // the check.
    for (std::size_t i = 0; i < kHeaderSize; ++i) {
        check = keys.Decode(static_cast<unsigned char>(data[i]));
    }
    // The check is a single byte, so a wrong password still passes about 1 time in 256 and yields
    // garbage data.
    if (check != ((crc >> 24) & 0xFF)) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(data.size() - kHeaderSize);
    for (const char c : data.substr(kHeaderSize)) {
        out.push_back(static_cast<char>(keys.Decode(static_cast<unsigned char>(c))));
    }
    return out;
}

std::string RawDeflate(std::string_view data) {
    z_stream stream{};
    // Negative window bits select raw deflate, with no zlib header or trailer, which is the form
    // zip entries store; level 9 compresses hardest.
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the buffer so that the single Z_FINISH call can complete the stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // Trims the buffer to the bytes actually produced.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::optional<std::string> RawInflate(std::string_view data, std::size_t expected_size) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return std::nullopt;
    }
    // The buffer holds exactly expected_size bytes. If expected is 100 but the stream inflates to
    // 120, the buffer fills, inflate returns without Z_STREAM_END, and the result is nullopt.
    std::string out(expected_size, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    const std::size_t produced = stream.total_out;
    inflateEnd(&stream);
    // A short result is caught by the size comparison, and damaged data by the missing
    // Z_STREAM_END.
    if (result != Z_STREAM_END || produced != expected_size) {
        return std::nullopt;
    }
    return out;
}

}  // namespace lumbra::ui
