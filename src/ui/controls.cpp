/*
 * Wraps GTK widgets in Control objects that belong to a Window, and turns toolkit signals into
 * named notifications to that window: "click", "textchanged", "killfocus", "tabselect" and
 * "selectchanged". Each Control holds a sunk reference to its widget. Before dropping it, the
 * Control disconnects every handler connected with itself as data, so no signal reaches a
 * destroyed object. Containers own their children and search them by name, and Label, Button and
 * Option render their text into a label widget.
 */
#include "ui/controls.h"

#include <algorithm>

#include "ui/text_markup.h"
#include "ui/window.h"

namespace lumbra::ui {

// Declared at namespace scope rather than in the unnamed namespace, because it reads Option's
// quiet_.
void OnOptionToggled(GtkToggleButton*, Option* option);

namespace {

void OnButtonClicked(GtkButton* widget, Button* button) {
    // Choosing a radio button turns the group's chosen one off with a
    // click of its own: that one is no click of the user's.
    if (GTK_IS_RADIO_BUTTON(widget) && !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget))) {
        return;
    }
    if (Window* window = button->owner()) {
        window->SendNotify(button, "click");
    }
}

void OnEditChanged(GtkEditable*, Edit* edit) {
    if (Window* window = edit->owner()) {
        window->SendNotify(edit, "textchanged");
    }
}

gboolean OnEditFocusOut(GtkWidget*, GdkEvent*, Edit* edit) {
    if (Window* window = edit->owner()) {
        window->SendNotify(edit, "killfocus");
    }
    // FALSE lets GTK's own focus-out handling run as well.
    return FALSE;
}

}  // namespace

// ---------------------------------------------------------------- Control

Control::Control(Window* owner, std::string class_name, GtkWidget* widget)
    : owner_(owner), class_name_(std::move(class_name)), widget_(widget) {
    // Takes over the floating reference, so the widget survives removal from its parent until the
    // destructor drops it.
    g_object_ref_sink(widget_);
}

Control::~Control() {
    // Removes every handler connected with this object as data before the reference goes.
    g_signal_handlers_disconnect_matched(widget_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         this);
    g_object_unref(widget_);
}

void Control::SetText(std::string_view text) {
    // The base only keeps the text; subclasses that show text override this.
    text_ = std::string(text);
}

void Control::SetVisible(bool visible) {
    // A hidden control is marked no_show_all so that a parent's show_all does not reveal it.
    // Showing clears the mark and shows the whole subtree.
    gtk_widget_set_no_show_all(widget_, !visible);
    if (visible) {
        gtk_widget_set_no_show_all(widget_, FALSE);
        gtk_widget_show_all(widget_);
    } else {
        gtk_widget_hide(widget_);
    }
}

bool Control::IsVisible() const {
    return gtk_widget_get_visible(widget_);
}

void Control::SetEnabled(bool enabled) {
    gtk_widget_set_sensitive(widget_, enabled);
}

bool Control::IsEnabled() const {
    return gtk_widget_get_sensitive(widget_);
}

void Control::SetToolTip(std::string_view text) {
    // An empty text removes the tooltip. The temporary string lives until the call returns.
    gtk_widget_set_tooltip_text(widget_, text.empty() ? nullptr : std::string(text).c_str());
}

void Control::SetAccessibleName(std::string_view name) {
    atk_object_set_name(gtk_widget_get_accessible(widget_), std::string(name).c_str());
}

Rect Control::GetPos() const {
    Rect rect;
    GtkWidget* top = gtk_widget_get_toplevel(widget_);
    int x = 0;
    int y = 0;
    // The position is relative to the top-level window. It stays at 0,0 when the coordinates
    // cannot be translated, while the width and height still come from the allocation.
    if (top != nullptr && gtk_widget_translate_coordinates(widget_, top, 0, 0, &x, &y)) {
        rect.left = x;
        rect.top = y;
    }
    GtkAllocation allocation{};
    gtk_widget_get_allocation(widget_, &allocation);
    rect.right = rect.left + allocation.width;
    rect.bottom = rect.top + allocation.height;
    return rect;
}

Control* Control::FindControl(std::string_view name) {
    // A leaf control matches only itself, and Container overrides this to search its children.
    return name_ == name ? this : nullptr;
}

// ---------------------------------------------------------------- Container

Container::Container(Window* owner, std::string class_name, bool vertical)
    : Control(owner, std::move(class_name),
              gtk_box_new(vertical ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL, 0)) {}

Container::Container(Window* owner, std::string class_name, GtkWidget* widget)
    : Control(owner, std::move(class_name), widget) {}

void Container::Add(std::unique_ptr<Control> child, bool expand) {
    // expand lets the child take spare room; fill is always TRUE and there is no padding.
    gtk_box_pack_start(GTK_BOX(widget()), child->widget(), expand, TRUE, 0);
    children_.push_back(std::move(child));
}

// Searches depth-first, taking the first match in order of insertion.
Control* Container::FindControl(std::string_view name) {
    if (Control* self = Control::FindControl(name)) {
        return self;
    }
    for (const auto& child : children_) {
        if (Control* found = child->FindControl(name)) {
            return found;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- TabLayout

TabLayout::TabLayout(Window* owner) : Container(owner, "TabLayout", gtk_stack_new()) {
    gtk_stack_set_transition_type(GTK_STACK(widget()), GTK_STACK_TRANSITION_TYPE_NONE);
}

void TabLayout::Add(std::unique_ptr<Control> child, bool) {
    // Pages are named by their index at insertion, "0", "1" and so on, matching the positions in
    // children_.
    const std::string page = std::to_string(children_.size());
    gtk_stack_add_named(GTK_STACK(widget()), child->widget(), page.c_str());
    children_.push_back(std::move(child));
}

// A shared page shows another page's widget while current_ records the index asked for. After
// SharePage(3, 1), SelectItem(3) shows page 1 and reports 3, and a shared index out of range falls
// back to the page itself. "tabselect" carries the new and the previous index and is sent only
// when the index changed.
bool TabLayout::SelectItem(int index) {
    if (index < 0 || index >= GetCount()) {
        return false;
    }
    const int previous = current_;
    current_ = index;
    const auto shared = shared_.find(index);
    const int shown = shared != shared_.end() && shared->second >= 0 && shared->second < GetCount()
                          ? shared->second
                          : index;
    GtkWidget* page = children_[static_cast<std::size_t>(shown)]->widget();
    // The page may be hidden, and a GtkStack does not show a hidden child.
    gtk_widget_show(page);
    gtk_stack_set_visible_child(GTK_STACK(widget()), page);
    if (previous != index && owner() != nullptr) {
        owner()->SendNotify(this, "tabselect", index, previous);
    }
    return true;
}

// Not range-checked here; SelectItem checks the value when it uses it.
void TabLayout::SharePage(int page, int shown) {
    shared_[page] = shown;
}

// ---------------------------------------------------------------- Label

Label::Label(Window* owner, std::string class_name, bool wrap)
    : Label(owner, std::move(class_name), gtk_label_new(nullptr)) {
    // Here the label widget is the control's own widget; Button passes an inner one instead.
    AttachLabel(widget());
    gtk_label_set_line_wrap(label(), wrap);
    gtk_label_set_xalign(label(), 0.0f);
}

Label::Label(Window* owner, std::string class_name, GtkWidget* widget)
    : Control(owner, std::move(class_name), widget) {}

GtkLabel* Label::label() const {
    return GTK_LABEL(label_);
}

void Label::SetText(std::string_view text) {
    text_ = std::string(text);
    Render();
}

void Label::SetShowHtml(bool html) {
    html_ = html;
    Render();
}

void Label::Render() {
    // In html mode the text goes through MarkupToPango. Plain text goes in as it is, so markup
    // characters show literally.
    if (html_) {
        gtk_label_set_markup(label(), MarkupToPango(text_).c_str());
    } else {
        gtk_label_set_text(label(), text_.c_str());
    }
}

// ---------------------------------------------------------------- Button

Button::Button(Window* owner) : Button(owner, "Button", gtk_button_new()) {}

Button::Button(Window* owner, std::string class_name, GtkWidget* button)
    : Label(owner, std::move(class_name), button) {
    // The button's text lives in a child label, so Render works as it does for Label.
    GtkWidget* text = gtk_label_new(nullptr);
    gtk_container_add(GTK_CONTAINER(button), text);
    AttachLabel(text);
    g_signal_connect(widget(), "clicked", G_CALLBACK(OnButtonClicked), this);
}

void Button::Click() {
    // Emits "clicked" as a user's click would, so the window gets "click" too.
    gtk_button_clicked(GTK_BUTTON(widget()));
}

// ---------------------------------------------------------------- Option

void OnOptionToggled(GtkToggleButton*, Option* option) {
    // quiet_, set by Selected, silences a change the program makes.
    if (!option->quiet_ && option->owner() != nullptr) {
        option->owner()->SendNotify(option, "selectchanged");
    }
}

Option::Option(Window* owner) : Button(owner, "Option", gtk_check_button_new()) {
    // The click is wired by Button; the choice itself is reported as
    // "selectchanged".
    g_signal_connect(widget(), "toggled", G_CALLBACK(OnOptionToggled), this);
}

Option::Option(Window* owner, GtkWidget* group_member)
    : Button(owner, "Option",
             gtk_radio_button_new_from_widget(
                 group_member != nullptr ? GTK_RADIO_BUTTON(group_member) : nullptr)) {
    g_signal_connect(widget(), "toggled", G_CALLBACK(OnOptionToggled), this);
}

void Option::Selected(bool selected, bool notify) {
    // The toolkit reports a change made by the program as a click as well;
    // only the user's clicks are clicks.
    g_signal_handlers_block_by_func(widget(), reinterpret_cast<gpointer>(&OnButtonClicked), this);
    quiet_ = !notify;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget()), selected);
    quiet_ = false;
    g_signal_handlers_unblock_by_func(widget(), reinterpret_cast<gpointer>(&OnButtonClicked), this);
}

bool Option::IsSelected() const {
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget()));
}

// ---------------------------------------------------------------- Progress

Progress::Progress(Window* owner) : Control(owner, "Progress", gtk_progress_bar_new()) {}

void Progress::SetValue(int percent) {
    // Out-of-range values are clamped: 150 shows as a full bar and -5 as an empty one.
    value_ = std::clamp(percent, 0, 100);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(widget()), value_ / 100.0);
}

// ---------------------------------------------------------------- Edit

Edit::Edit(Window* owner) : Control(owner, "Edit", gtk_entry_new()) {
    g_signal_connect(widget(), "changed", G_CALLBACK(OnEditChanged), this);
    g_signal_connect(widget(), "focus-out-event", G_CALLBACK(OnEditFocusOut), this);
}

void Edit::SetText(std::string_view text) {
    text_ = std::string(text);
    gtk_entry_set_text(GTK_ENTRY(widget()), text_.c_str());
}

std::string Edit::GetText() const {
    // Reads the entry itself, not text_, so text the user typed is returned.
    return gtk_entry_get_text(GTK_ENTRY(widget()));
}

void Edit::SetPasswordMode(bool password) {
    gtk_entry_set_visibility(GTK_ENTRY(widget()), !password);
}

void Edit::SetReadOnly(bool read_only) {
    gtk_editable_set_editable(GTK_EDITABLE(widget()), !read_only);
}

// ---------------------------------------------------------------- RichEdit

RichEdit::RichEdit(Window* owner)
    : Control(owner, "RichEdit", gtk_scrolled_window_new(nullptr, nullptr)),
      view_(gtk_text_view_new()) {
    // The control's widget is a scrolled window, and view_ is the text view inside it.
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view_), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view_), FALSE);
    gtk_container_add(GTK_CONTAINER(widget()), view_);
}

void RichEdit::SetText(std::string_view text) {
    text_ = std::string(text);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_));
    // The length is passed explicitly, so the whole of text_ goes into the buffer.
    gtk_text_buffer_set_text(buffer, text_.data(), static_cast<int>(text_.size()));
}

std::string RichEdit::GetText() const {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_));
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // FALSE leaves out text that is marked invisible.
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
}

void RichEdit::SetAccessibleName(std::string_view name) {
    Control::SetAccessibleName(name);
    // Both the scrolled window and the inner text view carry the name.
    atk_object_set_name(gtk_widget_get_accessible(view_), std::string(name).c_str());
}

void RichEdit::SetReadOnly(bool read_only) {
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view_), !read_only);
}

// ---------------------------------------------------------------- HostControl

HostControl::HostControl(Window* owner, std::string class_name)
    : Control(owner, std::move(class_name), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)) {}

void HostControl::SetContent(GtkWidget* content) {
    // Removes every old child before packing the new one, so the host holds only the new content.
    // Each removal drops the box's reference to that child.
    GList* old = gtk_container_get_children(GTK_CONTAINER(widget()));
    for (GList* item = old; item != nullptr; item = item->next) {
        gtk_container_remove(GTK_CONTAINER(widget()), GTK_WIDGET(item->data));
    }
    g_list_free(old);
    gtk_box_pack_start(GTK_BOX(widget()), content, TRUE, TRUE, 0);
    gtk_widget_show_all(content);
}

}  // namespace lumbra::ui
