#pragma once
// Standard base64 (A-Z, a-z, 0-9, "+", "/", "=" padding), as the page's lists,
// the configuration server's texts and the update key use it.

#include <optional>
#include <string>
#include <string_view>

namespace lumbra::provision {

// One line, no line breaks.
std::string EncodeBase64(std::string_view bytes);

// Padding allowed, no line breaks or blanks; nothing when the text is not
// valid base64.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace lumbra::provision
