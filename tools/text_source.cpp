/*
 * Reads a line-based text source into the given sections, adding to what earlier calls put there.
 * Blank and '#' lines are skipped, "[Name]" opens a section, and each Key=Value line is unescaped
 * and appended. A malformed line or a repeated key stops reading, with the file and line reported.
 */
#include "text_source.h"

#include <cstdio>
#include <fstream>
#include <set>

namespace lumbra::tools {
namespace {

// A backslash followed by n becomes a line break and a double backslash becomes one backslash; any
// other backslash is kept as it is.
std::string Unescape(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() &&
            (value[i + 1] == 'n' || value[i + 1] == '\\')) {
            out.push_back(value[++i] == 'n' ? '\n' : '\\');
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

}  // namespace

bool ReadTextSource(const std::string& path, TextSections& sections) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::string line;
    std::string section;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Drops a trailing carriage return so that files with CRLF line endings parse the same.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const auto eq = line.find('=');
        // A key needs a section before it and at least one character before '='.
        if (section.empty() || eq == std::string::npos || eq == 0) {
            std::fprintf(stderr, "%s:%d: expected [Section] or Key=Value\n", path.c_str(), number);
            return false;
        }
        const std::string key = line.substr(0, eq);
        TextEntries& entries = sections[section];
        // The scan also covers keys left by earlier files, so a repeat across sources fails too.
        for (const auto& [existing, value] : entries) {
            if (existing == key) {
                std::fprintf(stderr, "%s:%d: key %s given twice in [%s]\n", path.c_str(), number,
                             key.c_str(), section.c_str());
                return false;
            }
        }
        entries.emplace_back(key, Unescape(line.substr(eq + 1)));
    }
    return true;
}

}  // namespace lumbra::tools
