/*
 * Stores typed per-user values in one INI file through the ini helpers. Each value is written with
 * a type tag in front, and text values are also quoted and escaped. Reads go through ReadTagged,
 * which gives nothing for a missing entry or one whose tag is of the other type. Writes first make
 * sure the file's folder exists; an empty path, which ForCurrentUser gives when no user config
 * folder is known, makes WriteText and WriteNumber fail.
 */
#include "platform/registry_store.h"

#include <charconv>

#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "platform/known_folders.h"

namespace lumbra::platform {
namespace {

// Values are stored quoted, so the profile reader keeps leading and trailing
// blanks, and escaped, so that line breaks survive.
constexpr std::string_view kTextTag = "sz:";
constexpr std::string_view kNumberTag = "dword:";
constexpr std::size_t kUnlimited = 1 << 20;

std::string Escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Reverses Escape: a backslash followed by n or r gives a line feed or carriage return, a
// backslash followed by any other character gives that character, and a lone trailing backslash is
// kept. Example: a, backslash, n, b becomes a, line feed, b.
std::string Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        const char next = text[++i];
        out.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next);
    }
    return out;
}

// A registry key is an INI section here and a value's name an INI key, which
// the check takes for arguments in the wrong order.
// NOLINTBEGIN(readability-suspicious-call-argument)
std::optional<std::string> ReadTagged(const std::string& file, std::string_view key,
                                      std::string_view name, std::string_view tag) {
    if (!ini::HasKey(file, key, name)) {
        return std::nullopt;
    }
    const std::string raw = ini::ReadText(file, key, name, "", kUnlimited);
    // An entry without this tag, such as a number read as text, gives nothing rather than a
    // converted value.
    if (!raw.starts_with(tag)) {
        return std::nullopt;
    }
    return raw.substr(tag.size());
}

bool EnsureFolder(const std::string& file) {
    // A path without a slash needs no folder; otherwise everything before the last slash goes to
    // CreateFolders with mode 0700.
    const auto slash = file.rfind('/');
    return !file.empty() &&
           (slash == std::string::npos || CreateFolders(file.substr(0, slash), 0700));
}

}  // namespace

RegistryStore RegistryStore::ForCurrentUser() {
    const auto config = KnownFolderPath(KnownFolder::UserConfig);
    return RegistryStore(config ? *config + "/LumbraKestrune/registry.ini" : std::string());
}

std::optional<std::string> RegistryStore::ReadText(std::string_view key,
                                                   std::string_view name) const {
    auto raw = ReadTagged(file_, key, name, kTextTag);
    if (!raw) {
        return std::nullopt;
    }
    return Unescape(*raw);
}

std::optional<std::uint32_t> RegistryStore::ReadNumber(std::string_view key,
                                                       std::string_view name) const {
    const auto raw = ReadTagged(file_, key, name, kNumberTag);
    if (!raw) {
        return std::nullopt;
    }
    std::uint32_t number = 0;
    // from_chars takes no sign or blanks for an unsigned number, and a value above 4294967295
    // fails with result_out_of_range; the end check rejects trailing text, so dword:42x gives
    // nothing.
    const auto [end, error] = std::from_chars(raw->data(), raw->data() + raw->size(), number);
    if (error != std::errc() || end != raw->data() + raw->size()) {
        return std::nullopt;
    }
    return number;
}

bool RegistryStore::WriteText(std::string_view key, std::string_view name, std::string_view text) {
    if (!EnsureFolder(file_)) {
        return false;
    }
    // Example: the text x followed by a line break is stored as sz:x, then a literal backslash and
    // n, all inside quotes.
    return ini::WriteText(file_, key, name, "\"" + std::string(kTextTag) + Escape(text) + "\"");
}

bool RegistryStore::WriteNumber(std::string_view key, std::string_view name, std::uint32_t number) {
    if (!EnsureFolder(file_)) {
        return false;
    }
    // Digits alone hold no blanks or line breaks, so numbers are written without quotes or
    // escaping.
    return ini::WriteText(file_, key, name, std::string(kNumberTag) + std::to_string(number));
}

bool RegistryStore::DeleteValue(std::string_view key, std::string_view name) {
    return ini::DeleteKey(file_, key, name);
}

// NOLINTEND(readability-suspicious-call-argument)

}  // namespace lumbra::platform
