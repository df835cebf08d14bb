/*
 * Turns an XML layout into a tree of controls for a window. BuildLayout reads the Window element's
 * sizes, and then a Builder first collects Font elements, following Include elements, so font ids
 * resolve anywhere. It then recursively builds the first other element child into the root
 * control. Create picks a control class from each tag, and Apply sets name, accessibility,
 * alignment, size, margins, CSS and state from the attributes, recording the default, cancel and
 * focus controls in the builder's marks, which BuildLayout copies out. A tree deeper than
 * kMaxLayoutDepth rejects the whole layout.
 */
#include "ui/layout_builder.h"

#include <pugixml.hpp>

#include <charconv>
#include <map>
#include <sstream>

#include "platform/gobject_ptr.h"
#include "ui/dpi.h"
#include "ui/window.h"

namespace lumbra::ui {
namespace {

struct Font {
    std::string family;
    int size = 0;  // pixels before scaling
    bool bold = false;
};

// A text that does not start with a number leaves `fallback`; one that starts with digits keeps
// them, so "12px" gives 12.
int ToInt(std::string_view text, int fallback = 0) {
    int value = fallback;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Splits on commas and reads each part with ToInt: "1,2" gives {1,2}, "1,2," gives {1,2,0}, and an
// empty text gives {0}, so callers check the count.
std::vector<int> ToInts(std::string_view text) {
    std::vector<int> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const auto part = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        out.push_back(ToInt(part));
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return out;
}

bool IsTrue(const pugi::xml_attribute& attribute) {
    const std::string_view value = attribute.value();
    return value == "true" || value == "1";
}

// The named family comes first, with common sans fonts behind it. The size is scaled for the DPI,
// so 12 at 150 percent becomes 18px. The weight is always written, normal when the font is not
// bold.
std::string FontCss(const Font& font) {
    std::ostringstream css;
    if (!font.family.empty()) {
        css << R"(font-family: ")" << font.family
            << R"(", "Noto Sans", "DejaVu Sans", sans-serif;)";
    }
    if (font.size > 0) {
        css << "font-size: " << ScaleValue(font.size) << "px;";
    }
    css << "font-weight: " << (font.bold ? "bold" : "normal") << ";";
    return css.str();
}

// Wraps the rules in a universal selector and adds them at application priority to this widget's
// own style context only; rules that fail to parse are dropped silently.
void AddCss(GtkWidget* widget, const std::string& rules) {
    if (rules.empty()) {
        return;
    }
    platform::GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
    const std::string css = "* {" + rules + "}";
    if (gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr)) {
        gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                       GTK_STYLE_PROVIDER(provider.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
}

// The toolkit gives a widget's direction to none of its children: the
// caption inside a button or a check box would stay left to right, drawn at
// the far side from its box.
void SetRightToLeft(GtkWidget* widget, gpointer = nullptr) {
    gtk_widget_set_direction(widget, GTK_TEXT_DIR_RTL);
    // forall, unlike foreach, also reaches internal children such as a button's caption label.
    if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(GTK_CONTAINER(widget), &SetRightToLeft, nullptr);
    }
}

// Decodes the loaded bytes with a pixbuf loader. A missing resource, or bytes it cannot decode,
// give null, and the caller then uses an empty box. The image keeps its own reference to the
// pixbuf, so the loader can be released.
GtkWidget* ImageFromResource(ResourceLoader load, std::string_view name) {
    const auto bytes = load(name);
    if (!bytes) {
        return nullptr;
    }
    platform::GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    const bool ok =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes->data()),
                                bytes->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    return pixbuf != nullptr ? gtk_image_new_from_pixbuf(pixbuf) : nullptr;
}

class Builder {
  public:
    Builder(Window* owner, ResourceLoader load) : owner_(owner), load_(load) {}

    // Fonts are read across Include elements nested up to four deep. A later Font with the same id
    // replaces the earlier one, and the last font marked default sets the layout's default CSS.
    void ReadFonts(const pugi::xml_node& window, WindowLayout& layout, int depth = 0) {
        for (const pugi::xml_node& node : window.children()) {
            const std::string_view tag = node.name();
            if (tag == "Include" && depth < 4) {
                if (const auto included = load_(node.attribute("source").value())) {
                    pugi::xml_document doc;
                    if (doc.load_buffer(included->data(), included->size())) {
                        ReadFonts(doc.document_element(), layout, depth + 1);
                    }
                }
            } else if (tag == "Font") {
                Font font{node.attribute("name").value(), node.attribute("size").as_int(0),
                          IsTrue(node.attribute("bold"))};
                fonts_[node.attribute("id").as_int(0)] = font;
                if (IsTrue(node.attribute("default"))) {
                    layout.default_font_css = FontCss(font);
                }
            }
        }
    }

    std::unique_ptr<Control> Build(const pugi::xml_node& node, bool in_vertical, bool* expand,
                                   int depth = 1) {
        // Depth counts from 1 at the root. A node past the limit builds nothing and sets too_deep,
        // which makes BuildLayout refuse the whole layout.
        if (depth > kMaxLayoutDepth) {
            too_deep = true;
            return nullptr;
        }
        std::unique_ptr<Control> control = Create(node);
        if (!control) {
            return nullptr;
        }
        Apply(node, *control, in_vertical, expand);
        if (auto* container = dynamic_cast<Container*>(control.get())) {
            // Every container except HorizontalLayout, TabLayout included, lays its children out
            // vertically.
            const bool vertical = std::string_view(node.name()) != "HorizontalLayout";
            for (const pugi::xml_node& child : node.children()) {
                if (child.type() != pugi::node_element) {
                    continue;
                }
                // Apply overwrites this with whether the child has no fixed size along the box's
                // direction.
                bool child_expand = true;
                if (auto built = Build(child, vertical, &child_expand, depth + 1)) {
                    container->Add(std::move(built), child_expand);
                    auto* tabs = dynamic_cast<TabLayout*>(container);
                    if (const auto shared = child.attribute("sharepage"); tabs && shared) {
                        // The page just added is the last one; a sharepage value that is not a
                        // number gives -1.
                        tabs->SharePage(tabs->GetCount() - 1, shared.as_int(-1));
                    }
                }
            }
            if (auto* tabs = dynamic_cast<TabLayout*>(container)) {
                // The selection is made only after all pages exist; a missing selectedid selects
                // page 0.
                tabs->SelectItem(node.attribute("selectedid").as_int(0));
            }
        }
        return control;
    }

    bool right_to_left = false;
    bool too_deep = false;  // a control lay deeper than kMaxLayoutDepth
    // The names of the controls marked for the keyboard (nothing else of it
    // is filled).
    WindowLayout marks;

  private:
    std::unique_ptr<Control> Create(const pugi::xml_node& node) {
        const std::string_view tag = node.name();
        if (tag == "VerticalLayout") {
            return std::make_unique<Container>(owner_, "VerticalLayout", true);
        }
        if (tag == "HorizontalLayout") {
            return std::make_unique<Container>(owner_, "HorizontalLayout", false);
        }
        if (tag == "TabLayout") {
            return std::make_unique<TabLayout>(owner_);
        }
        if (tag == "Label" || tag == "Text") {
            return std::make_unique<Label>(owner_, std::string(tag),
                                           tag == "Text" || IsTrue(node.attribute("wrap")));
        }
        if (tag == "Button") {
            return std::make_unique<Button>(owner_);
        }
        if (tag == "Option") {
            // Options of one group are radio buttons: choosing one leaves
            // the others, and a screen reader says they are a choice.
            const std::string group = node.attribute("group").value();
            if (group.empty()) {
                return std::make_unique<Option>(owner_);
            }
            // The first Option of a group finds no entry, so operator[] inserts and passes a null
            // widget; each new option then becomes the member the next one joins.
            auto option = std::make_unique<Option>(owner_, radio_groups_[group]);
            radio_groups_[group] = option->widget();
            return option;
        }
        if (tag == "Progress") {
            return std::make_unique<Progress>(owner_);
        }
        if (tag == "Edit") {
            return std::make_unique<Edit>(owner_);
        }
        if (tag == "RichEdit") {
            return std::make_unique<RichEdit>(owner_);
        }
        if (tag == "Control") {
            GtkWidget* widget = nullptr;
            // bkimage takes precedence over icon. An image that fails to load, or neither
            // attribute, leaves an empty vertical box as the widget.
            if (const auto image = node.attribute("bkimage"); image) {
                widget = ImageFromResource(load_, image.value());
            } else if (const auto icon = node.attribute("icon"); icon) {
                widget = gtk_image_new_from_icon_name(icon.value(), GTK_ICON_SIZE_DIALOG);
                gtk_image_set_pixel_size(GTK_IMAGE(widget),
                                         ScaleValue(node.attribute("iconsize").as_int(32)));
            }
            return std::make_unique<Control>(
                owner_, "Control",
                widget != nullptr ? widget : gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
        }
        // Tags the window does not create itself become host boxes named after the tag, for a web
        // view layer to fill.
        if (owner_ != nullptr) {
            if (std::unique_ptr<Control> custom = owner_->CreateControl(tag)) {
                return custom;
            }
        }
        return std::make_unique<HostControl>(owner_, std::string(tag));
    }

    void Apply(const pugi::xml_node& node, Control& control, bool in_vertical, bool* expand) {
        GtkWidget* widget = control.widget();
        // Direction is set first and recursively, so the widget's internal children are already
        // right to left.
        if (right_to_left) {
            SetRightToLeft(widget);
        }
        control.set_name(node.attribute("name").value());
        control.SetUserData(node.attribute("userdata").value());
        if (const auto tooltip = node.attribute("tooltip"); tooltip) {
            control.SetToolTip(tooltip.value());
            // On a button the tooltip also becomes the accessible name, since its caption may be a
            // symbol; an accname attribute, applied afterwards, replaces it.
            if (GTK_IS_BUTTON(widget)) {
                control.SetAccessibleName(tooltip.value());
            }
        }
        if (const auto name = node.attribute("accname"); name) {
            control.SetAccessibleName(name.value());
        }
        // A button that opens a web page is a link to a screen reader; a
        // label that appears with news is a notification, which screen
        // readers say as it appears.
        if (const std::string_view role = node.attribute("role").value(); role == "link") {
            atk_object_set_role(gtk_widget_get_accessible(widget), ATK_ROLE_LINK);
        } else if (role == "notification") {
            atk_object_set_role(gtk_widget_get_accessible(widget), ATK_ROLE_NOTIFICATION);
        }
        // The marks record the name set above, which is empty when the node has none.
        if (IsTrue(node.attribute("default")) && GTK_IS_BUTTON(widget)) {
            gtk_widget_set_can_default(widget, TRUE);
            marks.default_button = control.name();
        }
        if (IsTrue(node.attribute("cancel"))) {
            marks.cancel_button = control.name();
        }
        if (IsTrue(node.attribute("focus"))) {
            marks.focus_control = control.name();
        }
        auto* label = dynamic_cast<Label*>(&control);
        if (label != nullptr) {
            label->SetShowHtml(IsTrue(node.attribute("showhtml")));
            const std::string_view align = node.attribute("align").value();
            // align "center" gives 0.5 and "right" gives 1.0; anything else, or no value, aligns
            // left, and the justification of wrapped lines follows.
            const float x = align == "center" ? 0.5f : align == "right" ? 1.0f : 0.0f;
            gtk_label_set_xalign(label->label(), x);
            gtk_label_set_justify(label->label(), align == "center"  ? GTK_JUSTIFY_CENTER
                                                  : align == "right" ? GTK_JUSTIFY_RIGHT
                                                                     : GTK_JUSTIFY_LEFT);
        }
        if (const auto text = node.attribute("text"); text) {
            control.SetText(text.value());
        }
        if (auto* edit = dynamic_cast<Edit*>(&control)) {
            edit->SetPasswordMode(IsTrue(node.attribute("password")));
            edit->SetReadOnly(IsTrue(node.attribute("readonly")));
        }
        if (auto* rich = dynamic_cast<RichEdit*>(&control)) {
            // An absent readonly keeps the rich edit read-only; only a present value other than
            // true or 1 makes it editable.
            rich->SetReadOnly(!node.attribute("readonly") || IsTrue(node.attribute("readonly")));
        }
        if (auto* option = dynamic_cast<Option*>(&control)) {
            // The initial state is set with notify off, so building reports no selectchanged.
            option->Selected(IsTrue(node.attribute("selected")), false);
        }

        const int width = node.attribute("width").as_int(0);
        const int height = node.attribute("height").as_int(0);
        // Sizes are logical and scaled, and zero or less requests -1, the natural size; for
        // example, width 100 at 125 percent requests 125 pixels.
        gtk_widget_set_size_request(widget, width > 0 ? ScaleValue(width) : -1,
                                    height > 0 ? ScaleValue(height) : -1);
        // A fixed size along the box's direction keeps the control from
        // taking a share of the free space.
        *expand = in_vertical ? height <= 0 : width <= 0;
        // A control of fixed height in a row keeps its height, centred,
        // instead of being stretched to the row's height.
        if (!in_vertical && height > 0) {
            // A later valign attribute still overrides this centring.
            gtk_widget_set_valign(widget, GTK_ALIGN_CENTER);
        }
        if (IsTrue(node.attribute("flat")) && GTK_IS_BUTTON(widget)) {
            gtk_button_set_relief(GTK_BUTTON(widget), GTK_RELIEF_NONE);
        }
        const std::string_view valign = node.attribute("valign").value();
        if (!valign.empty()) {
            gtk_widget_set_valign(widget, valign == "top"      ? GTK_ALIGN_START
                                          : valign == "bottom" ? GTK_ALIGN_END
                                                               : GTK_ALIGN_CENTER);
        }
        if (const auto padding = node.attribute("padding"); padding) {
            // Padding needs exactly four values, in the order left, top, right, bottom. They go to
            // the start and end margins, which swap sides in a right-to-left layout.
            const auto values = ToInts(padding.value());
            if (values.size() == 4) {
                gtk_widget_set_margin_start(widget, ScaleValue(values[0]));
                gtk_widget_set_margin_top(widget, ScaleValue(values[1]));
                gtk_widget_set_margin_end(widget, ScaleValue(values[2]));
                gtk_widget_set_margin_bottom(widget, ScaleValue(values[3]));
            }
        }

        std::string css;
        if (const std::string colour = CssColour(node.attribute("bkcolor").value());
            !colour.empty()) {
            // Clearing the background image keeps a theme's image from covering the colour.
            css += "background-color: " + colour + "; background-image: none;";
        }
        if (const std::string colour = CssColour(node.attribute("textcolor").value());
            !colour.empty()) {
            css += "color: " + colour + ";";
        }
        if (const std::string colour = CssColour(node.attribute("bordercolor").value());
            !colour.empty()) {
            // A border needs a valid colour; its width defaults to 1 before scaling.
            css += "border: " + std::to_string(ScaleValue(node.attribute("bordersize").as_int(1))) +
                   "px solid " + colour + ";";
        }
        if (const int round = node.attribute("borderround").as_int(0); round > 0) {
            css += "border-radius: " + std::to_string(ScaleValue(round)) + "px;";
        }
        if (const auto font = node.attribute("font"); font) {
            // An unknown font id adds nothing.
            if (const auto it = fonts_.find(font.as_int(0)); it != fonts_.end()) {
                css += FontCss(it->second);
            }
        }
        AddCss(widget, css);

        // An absent enabled attribute leaves the control enabled. A visible attribute set to
        // anything but true or 1 marks the widget so that showing all of the window skips it.
        control.SetEnabled(!node.attribute("enabled") || IsTrue(node.attribute("enabled")));
        if (node.attribute("visible") && !IsTrue(node.attribute("visible"))) {
            gtk_widget_set_no_show_all(widget, TRUE);
        }
    }

    Window* owner_;
    ResourceLoader load_;
    // Font ids read by ReadFonts, looked up by the font attribute.
    std::map<int, Font> fonts_;
    // The last radio button of each group, which the next one joins.
    std::map<std::string, GtkWidget*> radio_groups_;
};

}  // namespace

// Accepts only "#RRGGBB" or "#AARRGGBB" in hex digits, and anything else gives an empty string.
// "#336699" becomes rgba(51,102,153,1), and "#80336699" takes 128 as alpha, written as 128/255,
// about 0.501961.
std::string CssColour(std::string_view value) {
    if (value.empty() || value[0] != '#' || (value.size() != 7 && value.size() != 9)) {
        return {};
    }
    unsigned long long number = 0;
    const auto [end, error] =
        std::from_chars(value.data() + 1, value.data() + value.size(), number, 16);
    // A character that is not a hex digit stops from_chars early, and the end check catches it.
    if (error != std::errc() || end != value.data() + value.size()) {
        return {};
    }
    const unsigned alpha = value.size() == 9 ? static_cast<unsigned>((number >> 24) & 0xFF) : 255;
    std::ostringstream css;
    css << "rgba(" << ((number >> 16) & 0xFF) << "," << ((number >> 8) & 0xFF) << ","
        << (number & 0xFF) << "," << alpha / 255.0 << ")";
    return css.str();
}

std::optional<WindowLayout> BuildLayout(std::string_view xml, Window* owner, ResourceLoader load) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) {
        return std::nullopt;
    }
    const pugi::xml_node window = doc.child("Window");
    if (!window) {
        return std::nullopt;
    }
    WindowLayout layout;
    // size and mininfo need exactly two numbers, and caption needs four, of which only the last,
    // the caption height, is kept; other counts leave the defaults.
    const auto size = ToInts(window.attribute("size").value());
    if (size.size() == 2) {
        layout.width = size[0];
        layout.height = size[1];
    }
    const auto caption = ToInts(window.attribute("caption").value());
    if (caption.size() == 4) {
        layout.caption_height = caption[3];
    }
    const auto min = ToInts(window.attribute("mininfo").value());
    if (min.size() == 2) {
        layout.min_width = min[0];
        layout.min_height = min[1];
    }
    layout.right_to_left = std::string_view(window.attribute("direction").value()) == "rtl";

    Builder builder(owner, load);
    builder.right_to_left = layout.right_to_left;
    builder.ReadFonts(window, layout);
    // Only the first element that is neither Include nor Font becomes the root; later elements are
    // ignored.
    for (const pugi::xml_node& node : window.children()) {
        const std::string_view tag = node.name();
        if (node.type() != pugi::node_element || tag == "Include" || tag == "Font") {
            continue;
        }
        bool expand = true;
        layout.root = builder.Build(node, true, &expand);
        break;
    }
    // A subtree cut off for depth still leaves a root, so too_deep is checked as well.
    if (!layout.root || builder.too_deep) {
        return std::nullopt;
    }
    layout.default_button = builder.marks.default_button;
    layout.cancel_button = builder.marks.cancel_button;
    layout.focus_control = builder.marks.focus_control;
    layout.title_label = window.attribute("labelledby").value();
    return layout;
}

}  // namespace lumbra::ui
