#pragma once
// Reader of the human-editable text sources in resources/: "[Section]"
// headers, "Key=Value" lines, "#" comment lines; "\n" in a value is a line
// break and "\\" a backslash. A key given twice in one section is an error.

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lumbra::tools {

using TextEntries = std::vector<std::pair<std::string, std::string>>;
using TextSections = std::map<std::string, TextEntries>;

// Adds the file's entries to `sections`; prints the reason and returns false
// on a malformed line or a duplicate key.
bool ReadTextSource(const std::string& path, TextSections& sections);

}  // namespace lumbra::tools
