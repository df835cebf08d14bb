// The labels' text markup on any text: whatever the text holds, what it
// turns into must be markup Pango accepts, or the label would show nothing.
// The same holds for plain text made safe for markup.
#include <pango/pango.h>

#include <string>

#include "fuzz_input.h"
#include "ui/text_markup.h"

using lumbra::fuzz::Check;

namespace {

bool PangoAccepts(const std::string& markup) {
    GError* error = nullptr;
    const gboolean ok =
        pango_parse_markup(markup.c_str(), -1, 0, nullptr, nullptr, nullptr, &error);
    g_clear_error(&error);
    return ok != FALSE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = lumbra::fuzz::AsText(data, size);
    // Texts reach a label as UTF-8 without zero bytes: from the language
    // files (converted from UTF-16) or from the layouts (read by an XML
    // parser, which refuses both).
    if (text.find('\0') != std::string_view::npos ||
        !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return 0;
    }
    Check(PangoAccepts(lumbra::ui::MarkupToPango(text)));
    Check(PangoAccepts(lumbra::ui::EscapeForPango(text)));
    return 0;
}
