/*
 * Reads the skin's resources either from a folder or from one zip archive in it, as set by
 * SetSkinFolder and SetResourceZip under a shared mutex. LoadSkinResource copies those settings
 * under the lock and reads without holding it; once an archive name is set, every resource comes
 * from that archive, otherwise from a file in the folder. ReadZipEntry opens the archive read-only
 * on each call and reads one entry whole, bounded by kMaxSkinEntrySize and by the size the entry
 * declares.
 */
#include "ui/skin_resources.h"

#include <zip.h>

#include <memory>
#include <mutex>

#include "platform/atomic_file.h"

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

// Read-only archives are let go without writing anything back.
struct ZipDiscard {
    void operator()(zip_t* zip) const { zip_discard(zip); }
};
struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string Joined(const std::string& folder, std::string_view name) {
    // An empty folder leaves the name as is, and a trailing slash is not doubled: "skin" and
    // "skin/" both give "skin/a.xml".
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
    int error = 0;
    const std::unique_ptr<zip_t, ZipDiscard> zip(zip_open(archive.c_str(), ZIP_RDONLY, &error));
    if (!zip) {
        return std::nullopt;
    }
    const std::string name(entry);
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Size and index must both be known, and an entry above the limit is refused before anything
    // is read.
    if (zip_stat(zip.get(), name.c_str(), 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0 ||
        (stat.valid & ZIP_STAT_INDEX) == 0 || stat.size > kMaxSkinEntrySize) {
        return std::nullopt;
    }
    // The password only matters for enciphered entries; libzip checks it
    // against the entry's header and, once everything is read, the CRC.
    const std::unique_ptr<zip_file_t, ZipFileClose> file(
        zip_fopen_index_encrypted(zip.get(), stat.index, 0, password.c_str()));
    if (!file) {
        return std::nullopt;
    }
    std::string data;
    // Bounded by the size check above.
    data.reserve(static_cast<std::size_t>(stat.size));
    char buffer[16384];
    while (true) {
        const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        // Never more than the entry declared, whatever its data inflates to.
        if (data.size() + static_cast<std::size_t>(n) > stat.size) {
            return std::nullopt;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    // An entry that ends short of its declared size gives nothing either.
    if (data.size() != stat.size) {
        return std::nullopt;
    }
    return data;
}

std::optional<std::string> LoadSkinResource(std::string_view name) {
    std::string folder;
    std::string zip;
    std::string password;
    {
        // Copied together so a concurrent change cannot mix old and new settings, and the slow
        // read below does not hold the lock.
        std::lock_guard lock(Config().mutex);
        folder = Config().folder;
        zip = Config().zip;
        password = Config().password;
    }
    if (!zip.empty()) {
        // Only the archive path is joined with the folder; the resource name is looked up inside
        // the archive as given.
        return ReadZipEntry(Joined(folder, zip), name, password);
    }
    return platform::ReadWholeFile(Joined(folder, name));
}

}  // namespace lumbra::ui
