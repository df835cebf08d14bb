#pragma once
// The small markup language of "HTML" texts in labels and message dialogs,
// turned into Pango markup. Everything else in the text is shown literally.
//
//   {b}..{/b}  <b>..</b>   bold          {i}..{/i}  <i>..</i>   italic
//   {u}..{/u}  <u>..</u>   underline     {n}  <br>  "\n"        line break
//   {c #RRGGBB}..{/c}      colour        {s 16}..{/s}           size in points
//
// Sizes are kept between 6 and 72 points.

#include <string>
#include <string_view>

namespace lumbra::ui {

std::string MarkupToPango(std::string_view text);

// Plain text made safe for Pango markup.
std::string EscapeForPango(std::string_view text);

}  // namespace lumbra::ui
