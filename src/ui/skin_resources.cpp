#include "ui/skin_resources.h"

#include <minizip/unzip.h>

#include <memory>
#include <mutex>

#include "platform/atomic_file.h"
#include "ui/zip_crypto.h"

namespace lumbra::ui {
namespace {

struct SkinConfig {
    std::mutex mutex;
    std::string folder;
    std::string zip;
    std::string password;
};

SkinConfig& Config() {
    static SkinConfig config;
    return config;
}

struct UnzipCloser {
    void operator()(unzFile file) const { unzClose(file); }
};

std::string Joined(const std::string& folder, std::string_view name) {
    if (folder.empty() || folder.back() == '/') {
        return folder + std::string(name);
    }
    return folder + "/" + std::string(name);
}

}  // namespace

void SetSkinFolder(std::string folder) {
    std::lock_guard lock(Config().mutex);
    Config().folder = std::move(folder);
}

void SetResourceZip(std::string file_name, std::string password) {
    std::lock_guard lock(Config().mutex);
    Config().zip = std::move(file_name);
    Config().password = std::move(password);
}

std::optional<std::string> ReadZipEntry(const std::string& archive, std::string_view entry,
                                        const std::string& password) {
    const std::unique_ptr<void, UnzipCloser> zip(unzOpen64(archive.c_str()));
    if (!zip) {
        return std::nullopt;
    }
    const std::string name(entry);
    if (unzLocateFile(zip.get(), name.c_str(), 1) != UNZ_OK) {
        return std::nullopt;
    }
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        return std::nullopt;
    }
    // The entry is read raw (still enciphered and compressed) and opened by
    // zip_crypto.h; see there why minizip does not decipher it.
    int method = 0;
    int level = 0;
    if (unzOpenCurrentFile2(zip.get(), &method, &level, 1) != UNZ_OK) {
        return std::nullopt;
    }
    std::string raw;
    char buffer[16384];
    int n = 0;
    while ((n = unzReadCurrentFile(zip.get(), buffer, sizeof buffer)) > 0) {
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    unzCloseCurrentFile(zip.get());
    if (n < 0) {
        return std::nullopt;
    }
    const auto crc = static_cast<std::uint32_t>(info.crc);
    if ((info.flag & 1) != 0) {
        auto plain = ZipDecrypt(raw, password, crc);
        if (!plain) {
            return std::nullopt;
        }
        raw = std::move(*plain);
    }
    std::optional<std::string> data;
    if (method == 0) {
        data = std::move(raw);
    } else if (method == 8) {
        data = RawInflate(raw, info.uncompressed_size);
    }
    if (!data || data->size() != info.uncompressed_size || Crc32(*data) != crc) {
        return std::nullopt;
    }
    return data;
}

std::optional<std::string> LoadSkinResource(std::string_view name) {
    std::string folder;
    std::string zip;
    std::string password;
    {
        std::lock_guard lock(Config().mutex);
        folder = Config().folder;
        zip = Config().zip;
        password = Config().password;
    }
    if (!zip.empty()) {
        return ReadZipEntry(Joined(folder, zip), name, password);
    }
    return platform::ReadWholeFile(Joined(folder, name));
}

}  // namespace lumbra::ui
