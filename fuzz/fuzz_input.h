#pragma once
// What the fuzz targets share: the input as text, cut into parts, and a
// private scratch folder for targets whose parser reads files.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::fuzz {

// Ends the run like a crash, naming the line of the failed check, so the
// fuzzer keeps the input that broke a rule.
inline void Check(bool condition, const char* file = __builtin_FILE(),
                  int line = __builtin_LINE()) {
    if (!condition) {
        std::fprintf(stderr, "check failed at %s:%d\n", file, line);
        std::abort();
    }
}

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at zero bytes into `count` parts: missing parts are empty,
// and the last part keeps any further zero bytes. Seeds stay readable this
// way (printf 'first\0second').
inline std::vector<std::string_view> Parts(std::string_view input, std::size_t count) {
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < count) {
        const auto zero = input.find('\0');
        if (zero == std::string_view::npos) {
            break;
        }
        parts.push_back(input.substr(0, zero));
        input.remove_prefix(zero + 1);
    }
    parts.push_back(input);
    parts.resize(count);
    return parts;
}

// A folder of this process for files the parsers read, removed when the
// process ends normally. It lives on a memory file system when there is one:
// the targets write a file for every input, and flushes to a disk would
// take most of the time.
inline const std::string& ScratchFolder() {
    struct Folder {
        std::string path;
        Folder() {
            const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                                   ? std::filesystem::path("/dev/shm")
                                                   : std::filesystem::temp_directory_path();
            std::string pattern = (base / "lumbra-fuzz-XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr) {
                ::abort();
            }
            path = pattern;
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder;
    return folder.path;
}

// Replaces the file's content with `bytes`.
inline void WriteScratchFile(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace lumbra::fuzz
