/*
 * Reads a program's version stamp straight from its ELF file. ReadFileVersion checks the
 * identification bytes and picks 32- or 64-bit header types; FindRecord walks the section headers,
 * looks each name up in the section-header string table and unpacks the matching record. Every
 * read seeks first, so the shared stream's position never carries over between steps.
 */
#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "platform/program_version.h"

namespace lumbra::platform {
namespace {

constexpr char kSectionName[] = ".lumbra_version";
constexpr char kMagic[8] = {'L', 'K', 'V', 'E', 'R', 'S', '1', '\0'};

// Laid out as 8 + 4 + 4 bytes with no padding, and read raw, so its words are taken in this
// machine's byte order.
struct Record {
    char magic[8];
    std::uint32_t most_significant;
    std::uint32_t least_significant;
};

template <typename T>
bool ReadAt(std::ifstream& in, std::uint64_t offset, T& out) {
    // A failed seek or short read leaves the stream failed, so every later ReadAt also fails until
    // clear() is called.
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(&out), sizeof out);
    return static_cast<bool>(in);
}

// Finds the section by name through the section-header string table. Works
// for 32- and 64-bit files of this machine's byte order.
template <typename Ehdr, typename Shdr>
std::optional<FileVersion> FindRecord(std::ifstream& in) {
    Ehdr header{};
    // A differing entry size means the header layout does not match these types, and an index past
    // the table cannot name the string section; a file with no section headers also ends here,
    // since any index is past an empty table.
    if (!ReadAt(in, 0, header) || header.e_shentsize != sizeof(Shdr) ||
        header.e_shstrndx >= header.e_shnum) {
        return std::nullopt;
    }
    Shdr names{};
    if (!ReadAt(in, header.e_shoff + std::uint64_t{header.e_shstrndx} * sizeof(Shdr), names)) {
        return std::nullopt;
    }
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Shdr section{};
        if (!ReadAt(in, header.e_shoff + std::uint64_t{i} * sizeof(Shdr), section)) {
            return std::nullopt;
        }
        if (section.sh_name >= names.sh_size || section.sh_size < sizeof(Record)) {
            continue;
        }
        // Reading the name together with its terminating zero keeps a longer name that merely
        // starts with the section name from matching.
        char name[sizeof kSectionName] = {};
        in.seekg(static_cast<std::streamoff>(names.sh_offset + section.sh_name));
        in.read(name, sizeof name);
        if (!in || std::memcmp(name, kSectionName, sizeof kSectionName) != 0) {
            in.clear();
            continue;
        }
        Record record{};
        if (!ReadAt(in, section.sh_offset, record) ||
            std::memcmp(record.magic, kMagic, sizeof kMagic) != 0) {
            return std::nullopt;
        }
        // Example: words 0x00020005 and 0x00010000 give version 2.5.1.0.
        return FileVersion{static_cast<std::uint16_t>(record.most_significant >> 16),
                           static_cast<std::uint16_t>(record.most_significant & 0xFFFF),
                           static_cast<std::uint16_t>(record.least_significant >> 16),
                           static_cast<std::uint16_t>(record.least_significant & 0xFFFF)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<FileVersion> ReadFileVersion(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char ident[EI_NIDENT] = {};
    if (!in.read(reinterpret_cast<char*>(ident), sizeof ident) ||
        std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
        return std::nullopt;
    }
    if (ident[EI_CLASS] == ELFCLASS64) {
        return FindRecord<Elf64_Ehdr, Elf64_Shdr>(in);
    }
    if (ident[EI_CLASS] == ELFCLASS32) {
        return FindRecord<Elf32_Ehdr, Elf32_Shdr>(in);
    }
    return std::nullopt;
}

}  // namespace lumbra::platform
