#pragma once
// Reading JSON text that comes from outside (kestrune.json, the configuration
// server's answer, the catalog's model configs). The reader fails on most bad
// input but throws on some (nesting deeper than its limit); here both are
// simply invalid text.

#include <json/value.h>

#include <optional>
#include <string_view>

namespace lumbra::config {

// The parsed value, comments allowed and kept (without trailing blanks, so
// they write back as valid JSON); nothing when the text is not valid JSON.
std::optional<Json::Value> ParseJsonText(std::string_view text);

}  // namespace lumbra::config
