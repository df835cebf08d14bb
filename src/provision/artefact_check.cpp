// Files compared with the entries of the release manifest: size first, then
// a SHA-256 read in blocks, so a bundle of hundreds of megabytes never sits
// in memory.

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>

#include "platform/unique_fd.h"
#include "provision/release_manifest.h"

namespace lumbra::provision {
namespace {

// Each read asks for up to this many bytes into one stack buffer, so memory use does not grow with
// the file's size.
constexpr std::size_t kReadBlock = 64 * 1024;

// Lets unique_ptr free the OpenSSL digest context on every return path of Sha256Of.
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Lower-case hex SHA-256 of what remains to be read from `fd`.
std::optional<std::string> Sha256Of(int fd) {
    const std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    std::array<char, kReadBlock> block;
    for (;;) {
        // A short read simply loops again. The digest covers bytes from the descriptor's current
        // offset to end of file, so callers pass a descriptor that has not been read yet.
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        if (EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(got)) != 1) {
            return std::nullopt;
        }
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
        return std::nullopt;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // Each digest byte becomes two hex digits, high nibble first, so 0xA3 gives "a3". SHA-256's 32
    // bytes give 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0xF]);
    }
    return hex;
}

}  // namespace

std::optional<std::string> FileSha256(const std::string& file) {
    const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    // A file that cannot be opened yields no digest, the same as a read or OpenSSL failure.
    return fd ? Sha256Of(fd.get()) : std::nullopt;
}

ArtefactCheck CheckArtefactFile(const ReleaseManifest& manifest, std::string_view name,
                                const std::string& file) {
    const ArtefactEntry* entry = manifest.Find(name);
    if (entry == nullptr) {
        return ArtefactCheck::NotListed;
    }
    // One open file for both checks, so the size and the digest are of the
    // same file.
    const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return ArtefactCheck::Unreadable;
    }
    // The size is compared before hashing, so a file of the wrong length is refused without
    // reading its content.
    if (static_cast<std::uint64_t>(info.st_size) != entry->size) {
        return ArtefactCheck::SizeDiffers;
    }
    const auto digest = Sha256Of(fd.get());
    if (!digest) {
        return ArtefactCheck::Unreadable;
    }
    // A plain string comparison, so the manifest's sha256 must be written in the same lower-case
    // hex to match.
    return *digest == entry->sha256 ? ArtefactCheck::Matches : ArtefactCheck::DigestDiffers;
}

const char* ArtefactCheckText(ArtefactCheck check) {
    switch (check) {
        case ArtefactCheck::Matches:
            return "matches the release manifest";
        case ArtefactCheck::NotListed:
            return "is not listed in the release manifest";
        case ArtefactCheck::Unreadable:
            return "cannot be read";
        case ArtefactCheck::SizeDiffers:
            return "differs in size from the release manifest";
        case ArtefactCheck::DigestDiffers:
            return "differs in content from the release manifest";
    }
    // Reached only for a value outside the listed enumerators, since the switch returns for each
    // of them.
    return "does not match the release manifest";
}

}  // namespace lumbra::provision
