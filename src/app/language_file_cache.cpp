#include "app/language_file_cache.h"

#include <fcntl.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-proxy.h>
#include <gsf/gsf-utils.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <utility>

#include "platform/gobject_ptr.h"
#include "platform/text_conversion.h"
#include "platform/unique_fd.h"

namespace lumbra::app {
namespace {

using platform::GObjectPtr;

// A program reads one language file at a time; tests and tools read a few.
// Past this many the kept files are dropped and the cache starts again.
constexpr std::size_t kMaxKeptFiles = 8;

// What tells one version of a file from another without reading it.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    explicit FileStamp(const struct stat& status)
        : device(status.st_dev),
          inode(status.st_ino),
          size(status.st_size),
          modified(status.st_mtim),
          changed(status.st_ctim) {}

    bool operator==(const FileStamp& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

struct KeptFile {
    FileStamp stamp;
    // Null when the bytes are no language file: that depends only on the
    // version read, so it is kept as well.
    std::shared_ptr<const LanguageFileIndex> index;
};

// Reads the whole file under a shared lock: writers that respect the lock
// wait, and the bytes parsed are one consistent version of the file, the
// version the stamp describes.
std::optional<KeptFile> ReadLocked(const std::string& path, std::uint16_t mask) {
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!fd || ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 || ::fstat(fd.get(), &status) != 0) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    auto index = ParseLanguageFile(bytes, mask);
    return KeptFile{FileStamp(status),
                    index ? std::make_shared<const LanguageFileIndex>(std::move(*index)) : nullptr};
}

// The bytes of one stream of the storage; nothing when it is too large or
// cannot be read.
std::optional<std::string> StreamBytes(GsfInput* stream) {
    const gsf_off_t size = gsf_input_size(stream);
    if (size < 0 || static_cast<std::size_t>(size) >= kMaxSectionBytes) {
        return std::nullopt;
    }
    std::string content(static_cast<std::size_t>(size), '\0');
    if (size > 0 && gsf_input_read(stream, static_cast<std::size_t>(size),
                                   reinterpret_cast<guint8*>(content.data())) == nullptr) {
        return std::nullopt;
    }
    return content;
}

class Cache {
  public:
    std::shared_ptr<const LanguageFileIndex> Get(const std::string& path, std::uint16_t mask) {
        const Key key{path, mask};
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) {
            Forget(key);
            return nullptr;
        }
        {
            std::lock_guard lock(mutex_);
            if (const auto it = files_.find(key);
                it != files_.end() && it->second.stamp == FileStamp(status)) {
                return it->second.index;
            }
        }
        // Read outside the lock, so lookups in other files go on meanwhile.
        // Two threads may read the same new version at once; both results
        // are that version.
        auto read = ReadLocked(path, mask);
        if (!read) {
            Forget(key);  // a locked or vanished file is read again next time
            return nullptr;
        }
        std::lock_guard lock(mutex_);
        if (files_.size() >= kMaxKeptFiles && !files_.contains(key)) {
            files_.clear();
        }
        auto index = read->index;
        files_.insert_or_assign(key, std::move(*read));
        return index;
    }

  private:
    using Key = std::pair<std::string, std::uint16_t>;

    void Forget(const Key& key) {
        std::lock_guard lock(mutex_);
        files_.erase(key);
    }

    std::mutex mutex_;
    std::map<Key, KeptFile> files_;
};

}  // namespace

std::optional<std::string> LanguageFileIndex::Find(std::string_view section,
                                                   std::string_view key) const {
    const auto found = sections.find(section);
    if (found == sections.end()) {
        return std::nullopt;
    }
    const auto entry = found->second.find(platform::Utf8ToUtf16(key));
    if (entry == found->second.end()) {
        return std::nullopt;
    }
    return entry->second;
}

namespace {

// libgsf registers each of its object types at the first use, without a
// lock: two threads reading their first language file at once register a
// type twice and crash. The types the reader uses are registered once here.
void RegisterReaderTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        gsf_init();
        for (const GType type :
             {gsf_input_get_type(), gsf_infile_get_type(), gsf_input_memory_get_type(),
              gsf_input_proxy_get_type(), gsf_infile_msole_get_type()}) {
            g_type_class_unref(g_type_class_ref(type));
        }
    });
}

}  // namespace

std::optional<LanguageFileIndex> ParseLanguageFile(std::string_view bytes, std::uint16_t mask) {
    RegisterReaderTypes();
    GObjectPtr<GsfInput> input(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                                    static_cast<gsf_off_t>(bytes.size()), FALSE));
    if (!input) {
        return std::nullopt;
    }
    GObjectPtr<GsfInfile> storage(gsf_infile_msole_new(input.get(), nullptr));
    if (!storage) {
        return std::nullopt;
    }
    LanguageFileIndex file;
    const int count = gsf_infile_num_children(storage.get());
    for (int i = 0; i < count; ++i) {
        const char* name = gsf_infile_name_by_index(storage.get(), i);
        // A lookup by name finds the first stream of that name; one that
        // cannot be read is kept as an empty section, so no later stream of
        // the same name stands in for it.
        if (name == nullptr || file.sections.contains(std::string_view(name))) {
            continue;
        }
        EntryIndex& section = file.sections[name];
        GObjectPtr<GsfInput> stream(gsf_infile_child_by_index(storage.get(), i));
        auto content = stream ? StreamBytes(stream.get()) : std::nullopt;
        if (content) {
            ScrambleWords(*content, mask);
            section = IndexEntries(*content);
        }
    }
    return file;
}

std::shared_ptr<const LanguageFileIndex> CachedLanguageFile(const std::string& path,
                                                            std::uint16_t mask) {
    static Cache cache;
    return cache.Get(path, mask);
}

}  // namespace lumbra::app
