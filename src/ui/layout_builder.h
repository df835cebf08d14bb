#pragma once
// Builds a window's controls from an XML layout of the skin pack.
//
// Format (our own, in the spirit of DuiLib):
//   <Window size="420,180" caption="0,0,0,36" mininfo="300,120" direction="rtl">
//     <Include source="Default.xml"/>            fonts shared by all layouts
//     <Font id="1" name="Noto Sans" size="14" bold="true" default="false"/>
//     <VerticalLayout> ... exactly one root control ... </VerticalLayout>
//   </Window>
// Containers: VerticalLayout, HorizontalLayout, TabLayout (its children are
// pages). Controls: Label, Text (wrapping label), Button, Option (check box),
// Progress, Edit, RichEdit, Control (spacer, image or icon). Any other element
// is offered to the window's CreateControl and otherwise becomes an empty
// HostControl that a web view fills later.
// Attributes: name, text, tooltip, userdata, visible, enabled, width, height
// (logical pixels, scaled by DPI), padding="l,t,r,b", bkcolor/textcolor
// ("#RRGGBB" or "#AARRGGBB"), font (a font id), align (left|center|right),
// valign (top|center|bottom), showhtml, wrap, password, readonly, selected,
// bkimage (an image of the skin pack), icon (a theme icon name), iconsize,
// borderround, bordercolor, bordersize, flat (a button without frame).
// For assistive technologies and the keyboard: accname (the name read for a
// control whose text does not say what it does; a button's tooltip serves
// when it has none), default="true" (the button Enter presses and that has
// the focus when the window opens), cancel="true" (the button Escape
// presses), focus="true" (the control that has the focus when the window
// opens, before the default button), and on the Window element labelledby
// (the label whose text names the window).
// A page of a TabLayout with sharepage="N" shows page N's content when it is
// selected (the tab still reports its own index).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/controls.h"

namespace lumbra::ui {

struct WindowLayout {
    std::unique_ptr<Control> root;
    int width = 0;  // logical pixels, before DPI scaling
    int height = 0;
    int caption_height = 0;  // the top band that drags the window
    int min_width = 0;
    int min_height = 0;
    bool right_to_left = false;
    std::string default_font_css;  // CSS for the whole window
    // Names of controls marked for the keyboard and assistive technologies;
    // empty when the layout marks none.
    std::string default_button;
    std::string cancel_button;
    std::string focus_control;
    std::string title_label;
};

// Loads Include sources through `load`, which resolves names in the skin.
using ResourceLoader = std::optional<std::string> (*)(std::string_view name);

// Controls nested deeper than this make no layout. The product's layouts
// nest a handful of levels; each level is a call of the builder and a widget
// inside the last, so a layout nested thousands deep would overflow the
// stack.
inline constexpr int kMaxLayoutDepth = 64;

// Nothing when the text is no XML, has no Window element, no control, or
// controls nested deeper than kMaxLayoutDepth.
std::optional<WindowLayout> BuildLayout(std::string_view xml, Window* owner, ResourceLoader load);

// "#RRGGBB" / "#AARRGGBB" as a CSS rgba() value; empty when malformed.
std::string CssColour(std::string_view value);

}  // namespace lumbra::ui
