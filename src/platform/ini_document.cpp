/*
 * Parses profile text into one Line per physical line, each tagged as a section header, a key
 * entry or other, with its original text kept. Lookups go through FindSection, which spans a
 * header up to the next header, and FindEntry, which scans that span; edits replace, insert or
 * erase whole lines. Serialize writes every line's stored text back with the line ending and
 * byte-order mark the parse saw, so untouched lines come out as they were read.
 */
#include "platform/ini_document.h"

#include "platform/ascii_text.h"

namespace lumbra::platform::ini {
namespace {

// No newline here: Parse splits on '\n' before any trimming.
constexpr std::string_view kSpaces = " \t\r\v\f";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(kSpaces);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(kSpaces);
    return text.substr(first, last - first + 1);
}

}  // namespace

IniDocument IniDocument::Parse(std::string_view content) {
    IniDocument doc;
    if (content.starts_with(kByteOrderMark)) {
        content.remove_prefix(kByteOrderMark.size());
        doc.byte_order_mark_ = true;
    }
    while (!content.empty()) {
        const auto eol = content.find('\n');
        std::string_view raw = content.substr(0, eol);
        // A last line without '\n' is still taken, while content ending in '\n' adds no empty
        // line, because the loop stops once content is empty.
        content = eol == std::string_view::npos ? std::string_view{} : content.substr(eol + 1);
        if (raw.ends_with('\r')) {
            raw.remove_suffix(1);
            // One CR-terminated line is enough for Serialize to end every line with CRLF.
            doc.crlf_ = true;
        }
        Line line;
        line.text = std::string(raw);
        const std::string_view body = Trim(raw);
        if (body.starts_with('[')) {
            const auto close = body.find(']');
            line.kind = Line::Kind::Section;
            // The name is the trimmed text between '[' and the first ']': "[ ab ]" gives "ab".
            // Without a ']', everything after '[' is taken, so "[ab" also gives "ab".
            line.name = std::string(Trim(
                body.substr(1, close == std::string_view::npos ? body.size() - 1 : close - 1)));
        } else if (const auto eq = body.find('=');
                   eq != std::string_view::npos && !body.starts_with(';')) {
            // A header test runs first, so "[a]=b" is a section, and a ';' line is a comment even
            // when it holds '='. Otherwise the entry's name is the trimmed text before the first
            // '='.
            line.kind = Line::Kind::Entry;
            line.name = std::string(Trim(body.substr(0, eq)));
        }
        doc.lines_.push_back(std::move(line));
    }
    return doc;
}

std::string_view IniDocument::NormalName(std::string_view name) {
    return Trim(name);
}

std::optional<IniDocument::Range> IniDocument::FindSection(std::string_view section) const {
    section = Trim(section);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        // Section names match without regard to ASCII case. Only the first matching header is
        // used, so the keys of a later section with the same name are never seen.
        if (lines_[i].kind != Line::Kind::Section ||
            !EqualsIgnoreAsciiCase(lines_[i].name, section)) {
            continue;
        }
        std::size_t end = i + 1;
        // The range runs up to the next header or the end of the file, and takes in the blank and
        // comment lines before that header.
        while (end < lines_.size() && lines_[end].kind != Line::Kind::Section) {
            ++end;
        }
        return Range{i, end};
    }
    return std::nullopt;
}

std::optional<std::size_t> IniDocument::FindEntry(const Range& range, std::string_view key) const {
    key = Trim(key);
    // Starting after the header keeps the header itself out of the search; the first matching key
    // wins.
    for (std::size_t i = range.header + 1; i < range.end; ++i) {
        if (lines_[i].kind == Line::Kind::Entry && EqualsIgnoreAsciiCase(lines_[i].name, key)) {
            return i;
        }
    }
    return std::nullopt;
}

std::vector<std::string> IniDocument::Keys(std::string_view section) const {
    std::vector<std::string> keys;
    if (const auto range = FindSection(section)) {
        for (std::size_t i = range->header + 1; i < range->end; ++i) {
            if (lines_[i].kind == Line::Kind::Entry) {
                keys.push_back(lines_[i].name);
            }
        }
    }
    return keys;
}

std::optional<std::string> IniDocument::Find(std::string_view section, std::string_view key) const {
    const auto range = FindSection(section);
    if (!range) {
        return std::nullopt;
    }
    const auto entry = FindEntry(*range, key);
    if (!entry) {
        return std::nullopt;
    }
    const std::string& text = lines_[*entry].text;
    // The value is the trimmed text after the first '=' of the stored line, so "k = a=b " gives
    // "a=b".
    std::string_view value = Trim(std::string_view(text).substr(text.find('=') + 1));
    // Only one matching pair is removed: "''" gives an empty value, and a value that opens with
    // '"' and closes with a different character stays as written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    // The reader trims names, so a name is stored the way it will be read.
    section = Trim(section);
    key = Trim(key);
    std::string text = std::string(key) + "=" + std::string(value);
    auto range = FindSection(section);
    if (!range) {
        // A new section goes at the end, after one blank separator line, unless the document is
        // empty or already ends in a blank line.
        if (!lines_.empty() && !Trim(lines_.back().text).empty()) {
            lines_.push_back(Line{});
        }
        lines_.push_back(
            Line{"[" + std::string(section) + "]", Line::Kind::Section, std::string(section)});
        // A new section's range holds only its header, so the entry lands right after it.
        range = Range{lines_.size() - 1, lines_.size()};
    }
    if (const auto entry = FindEntry(*range, key)) {
        // The key keeps the spelling the file already has.
        lines_[*entry].text = lines_[*entry].name + "=" + std::string(value);
        return;
    }
    // A new key goes after the last non-blank line of its section, so the
    // blank line that separates sections stays where it was.
    std::size_t at = range->end;
    // Example: header at 0, k1 at 1, a blank line at 2, the next header at 3. at starts at 3,
    // steps back over the blank line to 2 and stops at k1, so the key goes between k1 and the
    // blank line. In a section with only blank lines the key goes right after the header.
    while (at > range->header + 1 && Trim(lines_[at - 1].text).empty()) {
        --at;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at),
                  Line{std::move(text), Line::Kind::Entry, std::string(key)});
}

bool IniDocument::EraseKey(std::string_view section, std::string_view key) {
    const auto range = FindSection(section);
    if (!range) {
        return false;
    }
    const auto entry = FindEntry(*range, key);
    if (!entry) {
        return false;
    }
    // Only the first matching entry is erased; a duplicate key further down becomes the one that
    // reads find.
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*entry));
    return true;
}

bool IniDocument::EraseSection(std::string_view section) {
    const auto range = FindSection(section);
    if (!range) {
        return false;
    }
    // Erasing [header, end) also removes the blank and comment lines that sat before the next
    // header.
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(range->header),
                 lines_.begin() + static_cast<std::ptrdiff_t>(range->end));
    return true;
}

std::string IniDocument::Serialize() const {
    const std::string_view eol = crlf_ ? "\r\n" : "\n";
    // Every line, the last included, gets a line ending, so text that had no final newline gains
    // one.
    std::string out(byte_order_mark_ ? kByteOrderMark : std::string_view());
    for (const Line& line : lines_) {
        out += line.text;
        out += eol;
    }
    return out;
}

}  // namespace lumbra::platform::ini
