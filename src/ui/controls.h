#pragma once
// The controls of a layout. Each wraps one GTK widget (held by a reference
// of its own, so the control outlives nothing it points to) and reports
// user actions to its window as notifications.

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::ui {

class Window;

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

class Control {
  public:
    Control(Window* owner, std::string class_name, GtkWidget* widget);
    virtual ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    const std::string& name() const { return name_; }
    void set_name(std::string name) { name_ = std::move(name); }
    const std::string& class_name() const { return class_name_; }
    GtkWidget* widget() const { return widget_; }
    Window* owner() const { return owner_; }

    virtual void SetText(std::string_view text);
    virtual std::string GetText() const { return text_; }

    void SetVisible(bool visible);
    bool IsVisible() const;
    void SetEnabled(bool enabled);
    bool IsEnabled() const;
    void SetToolTip(std::string_view text);
    // The name assistive technologies read for the control, for controls
    // whose own text does not say what they do (a symbol, an icon, none).
    virtual void SetAccessibleName(std::string_view name);
    void SetUserData(std::string data) { user_data_ = std::move(data); }
    const std::string& GetUserData() const { return user_data_; }

    // The control's rectangle in the client coordinates of its window.
    Rect GetPos() const;

    virtual Control* FindControl(std::string_view name);

  protected:
    std::string text_;

  private:
    Window* owner_;
    std::string class_name_;
    GtkWidget* widget_;
    std::string name_;
    std::string user_data_;
};

class Container : public Control {
  public:
    Container(Window* owner, std::string class_name, bool vertical);
    // Takes the child; `expand` lets it share the free space of the box.
    virtual void Add(std::unique_ptr<Control> child, bool expand);
    Control* FindControl(std::string_view name) override;
    const std::vector<std::unique_ptr<Control>>& children() const { return children_; }

  protected:
    Container(Window* owner, std::string class_name, GtkWidget* widget);
    std::vector<std::unique_ptr<Control>> children_;
};

// A container that shows one of its children (pages) at a time.
class TabLayout : public Container {
  public:
    explicit TabLayout(Window* owner);
    void Add(std::unique_ptr<Control> child, bool expand) override;
    bool SelectItem(int index);
    int GetCurSel() const { return current_; }
    int GetCount() const { return static_cast<int>(children_.size()); }
    // Selecting `page` shows the content of page `shown`: one control (a web
    // view, say) can then stand on two pages.
    void SharePage(int page, int shown);

  private:
    int current_ = 0;
    std::map<int, int> shared_;
};

class Label : public Control {
  public:
    Label(Window* owner, std::string class_name, bool wrap);
    void SetText(std::string_view text) override;
    // The text uses the markup of text_markup.h.
    void SetShowHtml(bool html);
    bool IsShowHtml() const { return html_; }
    GtkLabel* label() const;

  protected:
    // For controls whose label sits inside another widget (buttons).
    Label(Window* owner, std::string class_name, GtkWidget* widget);
    void AttachLabel(GtkWidget* label) { label_ = label; }
    void Render();

  private:
    GtkWidget* label_ = nullptr;
    bool html_ = false;
};

class Button : public Label {
  public:
    explicit Button(Window* owner);
    // Emits the click as the user's click would.
    void Click();

  protected:
    Button(Window* owner, std::string class_name, GtkWidget* button);
};

// A check box, or a radio button joining the group of `group_member`;
// reports "selectchanged".
class Option : public Button {
  public:
    explicit Option(Window* owner);
    Option(Window* owner, GtkWidget* group_member);
    void Selected(bool selected, bool notify = true);
    bool IsSelected() const;

  private:
    bool quiet_ = false;
    friend void OnOptionToggled(GtkToggleButton*, Option*);
};

class Progress : public Control {
  public:
    explicit Progress(Window* owner);
    void SetValue(int percent);  // clamped to 0..100
    int GetValue() const { return value_; }

  private:
    int value_ = 0;
};

// One-line edit box; reports "textchanged" and "killfocus".
class Edit : public Control {
  public:
    explicit Edit(Window* owner);
    void SetText(std::string_view text) override;
    std::string GetText() const override;
    void SetPasswordMode(bool password);
    void SetReadOnly(bool read_only);
};

// Multi-line text, read-only unless told otherwise.
class RichEdit : public Control {
  public:
    explicit RichEdit(Window* owner);
    void SetText(std::string_view text) override;
    std::string GetText() const override;
    void SetReadOnly(bool read_only);
    // Names the text itself as well as its scrolled frame.
    void SetAccessibleName(std::string_view name) override;

  private:
    GtkWidget* view_;
};

// An empty box that a web view of a later layer fills; the class name of the
// layout element ("WkeWebkit2", "WebView2") tells which.
class HostControl : public Control {
  public:
    HostControl(Window* owner, std::string class_name);
    // Puts the widget inside, filling the control.
    void SetContent(GtkWidget* content);
};

}  // namespace lumbra::ui
