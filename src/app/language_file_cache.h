#pragma once
// Language files parsed once and kept while they stay the same on disk.
//
// A lookup costs one stat of the file: as long as the file keeps its device
// and inode, size, modification time and change time, the parsed sections
// answer it. A file replaced (a new inode) or rewritten in place (a new
// modification or change time) is read and parsed anew at the next lookup,
// so a change on disk is seen as before. Safe to use from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/language_stream.h"

namespace lumbra::app {

// The sections of one language file, unscrambled and indexed.
struct LanguageFileIndex {
    std::map<std::string, EntryIndex, std::less<>> sections;

    // The value of `key` in `section` as FindEntry gives it.
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;
};

// The sections of a language file's bytes; nothing when the bytes are no
// compound file. Streams of kMaxSectionBytes or more are left out, as if
// they were missing.
std::optional<LanguageFileIndex> ParseLanguageFile(std::string_view bytes, std::uint16_t mask);

// The parsed file at `path` read with `mask`: the kept one while the file is
// unchanged, else the file read anew under a shared lock (so a writer that
// takes the lock is never seen halfway). Null when the file cannot be read,
// is locked by a writer, or is no compound file.
std::shared_ptr<const LanguageFileIndex> CachedLanguageFile(const std::string& path,
                                                            std::uint16_t mask);

}  // namespace lumbra::app
