/*
 * Implements the profile-file functions on top of IniDocument. A read loads the whole file, parses
 * it and looks up one value, then shapes that value through TextValue or IntValue. A write goes
 * through Edit, which takes the file's lock, parses the file, applies the change and replaces the
 * contents only when something changed. ProfileSnapshot converts the file to UTF-8 and parses it
 * once, then answers all of its lookups from that document.
 */
#include "platform/ini_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

#include "platform/atomic_file.h"
#include "platform/ini_document.h"
#include "platform/text_conversion.h"

namespace lumbra::platform::ini {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// An unreadable file gives no value, just like an absent key; unlike ProfileSnapshot, no text
// conversion happens here.
std::optional<std::string> FindValue(const std::string& path, std::string_view section,
                                     std::string_view key) {
    const auto content = ReadWholeFile(path);
    if (!content) {
        return std::nullopt;
    }
    return IniDocument::Parse(*content).Find(section, key);
}

std::string ToUtf8(std::string_view bytes, FileText text) {
    // A leading UTF-8 byte-order mark settles the encoding, and the mark is dropped before the
    // conversion.
    if (bytes.starts_with(kUtf8Mark)) {
        bytes.remove_prefix(kUtf8Mark.size());
        return CodePageToUtf8(bytes, CodePage::Utf8);
    }
    std::string utf8 = CodePageToUtf8(bytes, CodePage::Utf8);
    // Bytes that the UTF-8 conversion leaves unchanged are taken as UTF-8. The locale reading is
    // tried only under Detect, and only when the conversion altered something.
    if (text == FileText::Utf8 || utf8 == bytes) {
        return utf8;
    }
    // A locale whose character set cannot be converted leaves the UTF-8
    // reading, malformed bytes replaced, rather than no text at all.
    std::string ansi = CodePageToUtf8(bytes, CodePage::Ansi);
    return ansi.empty() ? utf8 : ansi;
}

// Cuts UTF-8 text after `max_chars` characters without splitting one.
std::string CutChars(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A byte of the form 10xxxxxx continues a character; any other byte starts one. With
        // max_chars 2, "aé b" stops at the third start byte, the space, and gives "aé".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == max_chars) {
                return std::string(text.substr(0, i));
            }
            ++chars;
        }
    }
    return std::string(text);
}

bool IsWritableName(std::string_view name) {
    name = IniDocument::NormalName(name);
    // Names are checked after trimming, as the document stores them. CR or LF would split the
    // line, ']' would cut a section name short and '=' would cut a key short.
    return !name.empty() && name.find_first_of("\r\n]=") == std::string_view::npos;
}

// A key line starting with "[" reads as a section header and one starting
// with ";" as a comment, so such a key could be written but never read back.
bool IsWritableKey(std::string_view key) {
    return IsWritableName(key) && !IniDocument::NormalName(key).starts_with('[') &&
           !IniDocument::NormalName(key).starts_with(';');
}

// Read-modify-write of the whole file under its lock. `edit` returns false
// when the document needs no change.
bool Edit(const std::string& path, ExclusiveFileLock::Missing missing,
          const std::function<bool(IniDocument&)>& edit) {
    auto lock = ExclusiveFileLock::Acquire(path, missing);
    if (!lock) {
        // With Fail, a lock that fails with ENOENT means there is no file, so no key or section to
        // remove, and that counts as success. Any other failure gives false.
        return missing == ExclusiveFileLock::Missing::Fail && errno == ENOENT;
    }
    IniDocument doc = IniDocument::Parse(lock->ReadAll());
    if (!edit(doc)) {
        // No change means no write: the file is left as it was.
        return true;
    }
    return ReplaceFileContents(path, doc.Serialize());
}

// A text value as a buffer of `buffer_chars` characters holds it.
std::string TextValue(const std::optional<std::string>& value, std::string_view fallback,
                      std::size_t buffer_chars) {
    // A zero-size buffer holds nothing, not even the fallback. Otherwise one character is kept
    // back for the terminating zero, so buffer_chars 4 keeps at most 3.
    if (buffer_chars == 0) {
        return {};
    }
    return CutChars(value ? std::string_view(*value) : fallback, buffer_chars - 1);
}

int IntValue(const std::optional<std::string>& value, int fallback) {
    if (!value || value->empty()) {
        return fallback;
    }
    std::string_view text = *value;
    bool negative = false;
    // "-0x10" loses the '-', then the "0x", reads 16 and is negated to -16.
    if (text.starts_with('-') || text.starts_with('+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // A prefix counts only when a character follows it, so "0x" alone stays base 10 and reads 0.
    // The | 0x20 folds 'X', 'O' and 'B' to lower case.
    if (text.size() > 2 && text[0] == '0') {
        const char marker = static_cast<char>(text[1] | 0x20);
        base = marker == 'x' ? 16 : marker == 'o' ? 8 : marker == 'b' ? 2 : 10;
        if (base != 10) {
            text.remove_prefix(2);
        }
    }
    // Leading digits only; the value wraps like the 32-bit result it stands for.
    std::uint32_t result = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        // Letters are digits only below the base, so in decimal "12ab" stops at 'a' and reads 12.
        if (digit < 0 || digit >= base) {
            break;
        }
        // Unsigned arithmetic wraps modulo 2^32, so "4294967297" reads as 1.
        result = result * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    }
    // Negation happens on the unsigned value: "-1" gives 0xFFFFFFFF, which the int conversion
    // turns into -1.
    return static_cast<int>(negative ? 0u - result : result);
}

}  // namespace

std::string ReadText(const std::string& path, std::string_view section, std::string_view key,
                     std::string_view fallback, std::size_t buffer_chars) {
    return TextValue(FindValue(path, section, key), fallback, buffer_chars);
}

int IntFromValue(const std::optional<std::string>& value, int fallback) {
    return IntValue(value, fallback);
}

int ReadInt(const std::string& path, std::string_view section, std::string_view key, int fallback) {
    return IntValue(FindValue(path, section, key), fallback);
}

bool HasKey(const std::string& path, std::string_view section, std::string_view key) {
    return FindValue(path, section, key).has_value();
}

bool WriteText(const std::string& path, std::string_view section, std::string_view key,
               std::string_view value) {
    // Names are checked before any locking, so a refused name never creates or touches the file.
    if (!IsWritableName(section) || !IsWritableKey(key)) {
        return false;
    }
    std::string line_safe;
    // Line breaks are dropped, not replaced: "a\r\nb" is stored as "ab".
    for (const char c : value) {
        if (c != '\r' && c != '\n') {
            line_safe.push_back(c);
        }
    }
    // Create lets a write make the file when it is not there yet.
    return Edit(path, ExclusiveFileLock::Missing::Create, [&](IniDocument& doc) {
        // Find yields the trimmed, unquoted value, so a stored " x " compared with a new "x"
        // counts as equal, and nothing is written.
        if (doc.Find(section, key) == line_safe) {
            return false;
        }
        doc.Set(section, key, line_safe);
        return true;
    });
}

bool DeleteKey(const std::string& path, std::string_view section, std::string_view key) {
    // With Fail, a file that is not there counts as success and nothing is created.
    return Edit(path, ExclusiveFileLock::Missing::Fail,
                [&](IniDocument& doc) { return doc.EraseKey(section, key); });
}

bool DeleteSection(const std::string& path, std::string_view section) {
    return Edit(path, ExclusiveFileLock::Missing::Fail,
                [&](IniDocument& doc) { return doc.EraseSection(section); });
}

bool DeleteFile(const std::string& path) {
    auto lock = ExclusiveFileLock::Acquire(path, ExclusiveFileLock::Missing::Fail);
    if (!lock) {
        // The file is unlinked only while this process holds its lock. ENOENT, from the lock or
        // from unlink, counts as already removed.
        return errno == ENOENT;
    }
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

ProfileSnapshot ProfileSnapshot::Read(const std::string& path, FileText text) {
    ProfileSnapshot snapshot;
    // When the file cannot be read, document_ stays empty, and every lookup then gives its
    // fallback.
    if (const auto content = ReadWholeFile(path)) {
        snapshot.document_ = IniDocument::Parse(ToUtf8(*content, text));
    }
    return snapshot;
}

std::optional<std::string> ProfileSnapshot::Find(std::string_view section,
                                                 std::string_view key) const {
    return document_ ? document_->Find(section, key) : std::nullopt;
}

std::string ProfileSnapshot::ReadText(std::string_view section, std::string_view key,
                                      std::string_view fallback, std::size_t buffer_chars) const {
    return TextValue(Find(section, key), fallback, buffer_chars);
}

int ProfileSnapshot::ReadInt(std::string_view section, std::string_view key, int fallback) const {
    return IntValue(Find(section, key), fallback);
}

bool ProfileSnapshot::HasKey(std::string_view section, std::string_view key) const {
    return Find(section, key).has_value();
}

}  // namespace lumbra::platform::ini
