#include "ui/text_markup.h"

#include <gtest/gtest.h>

namespace lumbra::ui {
namespace {

TEST(TextMarkup, SubsetBecomesPangoAndEverythingElseIsLiteral) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain & <simple>", "plain &amp; &lt;simple&gt;"},
        {"{b}bold{/b} <i>it</i>", "<b>bold</b> <i>it</i>"},
        {"line{n}next<br>last", "line\nnext\nlast"},
        {"{c #FF0000}red{/c}", "<span foreground=\"#FF0000\">red</span>"},
        {"{c red}x{/c}", "{c red}x{/c}"},  // malformed colour stays text
        {"{b}open", "<b>open</b>"},        // left open: closed at the end
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"<a href='x'>link</a>", "&lt;a href=&#39;x&#39;&gt;link&lt;/a&gt;"},
        {"{s 16}big{/s}", "<span size=\"16pt\">big</span>"},
        // Sizes Pango refuses or no label can show are kept within bounds.
        {"{s 0}tiny{/s}", "<span size=\"6pt\">tiny</span>"},
        {"{s 999}huge{/s}", "<span size=\"72pt\">huge</span>"},
        {"{s 1234}x{/s}", "{s 1234}x{/s}"},  // not a size: stays text
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(MarkupToPango(input), expected) << input;
    }
}

}  // namespace
}  // namespace lumbra::ui
