#pragma once
// The line model behind ini_file.h: parses a profile file into lines, finds
// values and edits them while keeping every unrelated line untouched.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::platform::ini {

class IniDocument {
  public:
    static IniDocument Parse(std::string_view content);

    std::optional<std::string> Find(std::string_view section, std::string_view key) const;
    // The keys of the first section with this name, in file order.
    std::vector<std::string> Keys(std::string_view section) const;

    void Set(std::string_view section, std::string_view key, std::string_view value);
    bool EraseKey(std::string_view section, std::string_view key);
    bool EraseSection(std::string_view section);

    std::string Serialize() const;

    // A section or key name as the file holds it: without surrounding blanks.
    // Every lookup and edit uses this form, so " name " and "name" are one key.
    static std::string_view NormalName(std::string_view name);

  private:
    struct Line {
        std::string text;
        enum class Kind { Other, Section, Entry } kind = Kind::Other;
        std::string name;  // section name or key, trimmed
    };
    // Index range [header, end) of the first section with this name.
    struct Range {
        std::size_t header;
        std::size_t end;
    };

    std::optional<Range> FindSection(std::string_view section) const;
    std::optional<std::size_t> FindEntry(const Range& range, std::string_view key) const;

    std::vector<Line> lines_;
    bool crlf_ = false;
    // The file began with a UTF-8 byte-order mark. It is written back, so a
    // write changes no more than its edit: without it, a second mark (or a
    // mark-like start of the first line) would become the file's mark and
    // change what the first line reads as.
    bool byte_order_mark_ = false;
};

}  // namespace lumbra::platform::ini
