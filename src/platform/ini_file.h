#pragma once
// Profile (INI) files with the semantics of the Windows private-profile
// functions the product was designed around:
//  - sections and keys are matched without regard to ASCII letter case; the
//    first matching section and the first matching key win;
//  - values are trimmed, and one pair of matching surrounding quotes is removed;
//  - a missing or unreadable file, section or key reads as the default;
//  - a text read keeps at most `buffer_chars - 1` characters, like a buffer of
//    `buffer_chars` characters with its terminating zero.
//
// Writes keep every other line of the file as it was. Each write is a
// read-modify-write under an exclusive advisory lock on the file, and the new
// content replaces the old file atomically (temporary file, fsync, rename), so
// that two processes writing the same file lose nothing and a crash leaves the
// old or the new file, never a half one. New files are created owner-only;
// an existing file keeps its permissions.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ini_document.h"

namespace lumbra::platform::ini {

std::string ReadText(const std::string& path, std::string_view section, std::string_view key,
                     std::string_view fallback, std::size_t buffer_chars);

// Reads a leading integer (decimal, or with a 0x, 0o or 0b prefix, optionally
// signed). A missing or empty value gives `fallback`; text without digits gives 0.
int ReadInt(const std::string& path, std::string_view section, std::string_view key, int fallback);

// A value read as ReadInt reads it: none or empty gives `fallback`.
int IntFromValue(const std::optional<std::string>& value, int fallback);

// True when the section holds the key, whatever its value.
bool HasKey(const std::string& path, std::string_view section, std::string_view key);

// Adds or replaces a value. Line breaks are removed from the value, because
// they would otherwise start new keys or sections; a section or key that
// cannot be written as one line ("\n", "]", "=" or empty) is refused, and so
// is a key that would read back as a section header or a comment (one that
// starts with "[" or ";"). Blanks around section and key names are no part of
// the name, for writing as for reading.
bool WriteText(const std::string& path, std::string_view section, std::string_view key,
               std::string_view value);

bool DeleteKey(const std::string& path, std::string_view section, std::string_view key);
bool DeleteSection(const std::string& path, std::string_view section);

// Removes the whole file; a file that does not exist counts as removed.
bool DeleteFile(const std::string& path);

// How the bytes of a profile file are taken as text.
enum class FileText {
    // Files this program writes: UTF-8, with malformed bytes read as U+FFFD.
    Utf8,
    // Files made elsewhere (the downloaded catalog): UTF-8 when the file
    // starts with its byte-order mark or is valid UTF-8 throughout, else the
    // locale's character set, as a profile file without a mark was read on
    // the platform the design comes from.
    Detect,
};

// A profile file read once and turned into UTF-8 text once, for a reader
// that looks up many values. Every value it yields is valid UTF-8, so a value
// that is written elsewhere (a JSON file, another profile file) and compared
// with it later reads back as the same text. Lookups follow the rules above.
class ProfileSnapshot {
  public:
    static ProfileSnapshot Read(const std::string& path, FileText text);

    std::string ReadText(std::string_view section, std::string_view key, std::string_view fallback,
                         std::size_t buffer_chars) const;
    int ReadInt(std::string_view section, std::string_view key, int fallback) const;
    bool HasKey(std::string_view section, std::string_view key) const;

  private:
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;

    std::optional<IniDocument> document_;  // none: the file could not be read
};

}  // namespace lumbra::platform::ini
