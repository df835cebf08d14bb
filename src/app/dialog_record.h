#pragma once
// A test hook built into the product: when the environment names a file in
// LUMBRA_DIALOG_RECORD, every message box appends "title|text" to it as it is
// shown, so tests of whole processes can tell which message the user saw.

#include <string_view>

namespace lumbra::app {

void RecordShownMessage(std::string_view title, std::string_view text);

}  // namespace lumbra::app
