#pragma once
// The change log the update dialog shows: the update server's change-log
// page is a JSON array of entries {"version", "date", "content": [lines]},
// and the dialog lists the entries newer than the running version, in the
// order of the array:
//
//   - 1.0.6.0 (2025-06-01)
//   first change
//   second change
//
//   - 1.0.7.0 (2025-07-01)
//   ...
//
// Lines end with "\r\n"; the last line of the text has no line break.

#include <string>
#include <string_view>

namespace lumbra::update {

// Empty when the page is empty, does not start with "[", is not JSON, or its
// root is not an array (or null); also when no entry is newer.
std::string BuildChangeLog(std::string_view page, std::string_view running_version);

}  // namespace lumbra::update
