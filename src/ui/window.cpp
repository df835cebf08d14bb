/*
 * Implements a skinned top-level window on GTK. Create reads and builds the skin layout, registers
 * the window for a handle, makes the GTK window and connects its signals. From then on, toolkit
 * events become Win32-style messages that DeliverMessage hands to virtual handlers a subclass
 * overrides. A WM_CLOSE that no handler marks as handled ends in DestroyWindow, which stops the
 * timers, unregisters the handle, ends a running modal loop and destroys the widget. ShowModal's
 * state and the alive_ flag are shared pointers, so code that pumps events or calls handlers can
 * notice that the window was deleted meanwhile.
 */
#include "ui/window.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

#include "platform/atomic_file.h"
#include "platform/gobject_ptr.h"
#include "ui/dpi.h"
#include "ui/layout_builder.h"
#include "ui/message_loop.h"
#include "ui/skin_resources.h"
#include "ui/ui_thread.h"
#include "ui/window_registry.h"

namespace lumbra::ui {
namespace {

// One hook for the whole process, run on each dialog once ShowModal has shown it; the
// function-local static is built on first use.
std::function<void(Window&)>& ModalHook() {
    static std::function<void(Window&)> hook;
    return hook;
}

struct LoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

// Escape and both Enter keys become VK codes; any other GDK key value is returned as it is.
int VirtualKey(guint keyval) {
    switch (keyval) {
        case GDK_KEY_Escape:
            return VK_ESCAPE;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
            return VK_RETURN;
        default:
            return static_cast<int>(keyval);
    }
}

}  // namespace

// Shared between ShowModal and the window, so ShowModal can still read it after the window was
// deleted. result holds the wparam of the last WM_CLOSE, done tells that the loop must not run or
// has ended, and loop is cleared once ShowModal no longer runs it.
struct Window::ModalState {
    GMainLoop* loop = nullptr;
    int result = 0;
    bool done = false;
};

Window::Window() = default;

// Marks alive_ false first, so DeliverMessage or AnimateOut further up the stack stops touching
// members. Without an earlier DestroyWindow it unregisters the handle, ends a modal loop and
// destroys the widget itself, but calls neither OnDestroy nor OnFinalMessage.
Window::~Window() {
    *alive_ = false;
    // Each source points at a Timer owned by timers_, so it is removed before the Timer is freed.
    for (auto& [id, timer] : timers_) {
        g_source_remove(timer->source);
    }
    timers_.clear();
    if (window_ != nullptr) {
        if (!destroyed_) {
            destroyed_ = true;
            UnregisterWindow(handle_);
            if (modal_ && modal_->loop != nullptr) {
                modal_->done = true;
                g_main_loop_quit(modal_->loop);
            }
            gtk_widget_destroy(window_);
        }
        root_.reset();
        // Drops the reference taken in Create; until here the object outlived gtk_widget_destroy.
        g_object_unref(window_);
    }
}

void Window::SetModalHook(std::function<void(Window&)> hook) {
    ModalHook() = std::move(hook);
}

std::unique_ptr<Control> Window::CreateControl(std::string_view) {
    return nullptr;
}

// The default handlers leave handled false, so DeliverMessage goes on to HandleCustomMessage and,
// for WM_CLOSE, to DestroyWindow.
std::intptr_t Window::OnClose(Message&, bool& handled) {
    handled = false;
    return 0;
}

std::intptr_t Window::OnDestroy(Message&, bool& handled) {
    handled = false;
    return 0;
}

std::intptr_t Window::OnSize(Message&, bool& handled) {
    handled = false;
    return 0;
}

std::intptr_t Window::OnCreate(Message&, bool& handled) {
    handled = false;
    return 0;
}

std::intptr_t Window::OnTimer(Message&, bool& handled) {
    handled = false;
    return 0;
}

std::intptr_t Window::HandleCustomMessage(Message&, bool& handled) {
    handled = false;
    return 0;
}

std::intptr_t Window::OnSysCommand(Message& message, bool& handled) {
    handled = true;
    // The low four bits of wparam are ignored when the command is compared.
    switch (message.wparam & 0xFFF0) {
        case SC_MAXIMIZE:
            ShowWindow(ShowCommand::Maximize);
            break;
        case SC_MINIMIZE:
            ShowWindow(ShowCommand::Minimize);
            break;
        // Restore undoes a maximise when there is one, and otherwise a minimise.
        case SC_RESTORE:
            if (gtk_window_is_maximized(gtk_window())) {
                gtk_window_unmaximize(gtk_window());
            } else {
                gtk_window_deiconify(gtk_window());
            }
            break;
        case SC_CLOSE:
            // Posts WM_CLOSE with result 0, so the window closes only when the message loop
            // delivers it.
            Close(0);
            break;
        // Unknown commands stay unhandled and reach HandleCustomMessage.
        default:
            handled = false;
    }
    return 0;
}

// Escape presses the visible, enabled cancel button when there is one, and otherwise posts a close
// with result 0. Returning true consumes the key, so OnKeyPress stops the toolkit's own handling;
// every other key returns false.
bool Window::ResponseDefaultKeyEvent(int key) {
    if (key == VK_ESCAPE) {
        if (!PressMarkedButton(CancelButton())) {
            Close();
        }
        return true;
    }
    return false;
}

bool Window::PressMarkedButton(Control* control) {
    // A null, non-button, hidden or insensitive control is refused, which makes Escape close the
    // window instead.
    auto* button = dynamic_cast<Button*>(control);
    if (button == nullptr || !gtk_widget_is_visible(button->widget()) ||
        !gtk_widget_is_sensitive(button->widget())) {
        return false;
    }
    button->Click();
    return true;
}

// Only "windowinit" and "click" are handled here; a subclass that overrides Notify sees every
// type.
void Window::Notify(TNotify& notify) {
    if (notify.type == "windowinit") {
        OnWindowInit();
    } else if (notify.type == "click") {
        OnClick(notify);
    }
}

bool Window::Create(WindowHandle owner, std::string_view title, unsigned style, int x, int y,
                    int width, int height) {
    // A second Create on the same object fails and leaves the existing window as it is.
    if (window_ != nullptr) {
        return false;
    }
    const std::string folder = GetSkinFolder();
    // With an empty skin folder the layout file comes through LoadSkinResource; otherwise it is
    // read as a plain file from that folder. The layout's own resources always go through
    // LoadSkinResource.
    const auto xml = folder.empty() ? LoadSkinResource(GetSkinFile())
                                    : platform::ReadWholeFile(folder + "/" + GetSkinFile());
    // On these failures nothing is registered and no widget exists, so handle_ stays 0 and Close
    // does nothing.
    if (!xml) {
        return false;
    }
    auto layout = BuildLayout(*xml, this, &LoadSkinResource);
    if (!layout) {
        return false;
    }
    // Registered before the widgets exist, so WM_CREATE handlers and later tasks can find the
    // window by its handle.
    handle_ = RegisterWindow(this);
    root_ = std::move(layout->root);
    caption_height_ = layout->caption_height;
    default_button_ = layout->default_button;
    cancel_button_ = layout->cancel_button;
    focus_control_ = layout->focus_control;
    title_label_ = layout->title_label;

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The extra reference keeps window_ a valid pointer after gtk_widget_destroy, up to the
    // destructor's g_object_unref.
    g_object_ref(window_);
    gtk_window_set_title(gtk_window(), std::string(title).c_str());
    if (shadow_) {
        // A client-side decorated window without a title bar: the toolkit
        // draws the drop shadow around it where the display can show one.
        gtk_window_set_titlebar(gtk_window(), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    } else {
        gtk_window_set_decorated(gtk_window(), FALSE);
    }
    // An owner that resolves to a live Window makes this window transient for it and marks it a
    // dialog for accessibility; an ownerless WS_POPUP window is marked a dialog as well.
    if (Window* parent = WindowFromHandle(owner)) {
        gtk_window_set_transient_for(gtk_window(), parent->gtk_window());
        atk_object_set_role(gtk_widget_get_accessible(window_), ATK_ROLE_DIALOG);
    } else if ((style & WS_POPUP) != 0) {
        atk_object_set_role(gtk_widget_get_accessible(window_), ATK_ROLE_DIALOG);
    }
    if (layout->right_to_left) {
        gtk_widget_set_direction(window_, GTK_TEXT_DIR_RTL);
    }

    // The event box gives the content a surface of its own that receives button presses, which
    // OnCaptionPress turns into dragging and maximising.
    content_ = gtk_event_box_new();
    gtk_widget_add_events(content_, GDK_BUTTON_PRESS_MASK);
    gtk_container_add(GTK_CONTAINER(content_), root_->widget());
    gtk_container_add(GTK_CONTAINER(window_), content_);
    if (!layout->default_font_css.empty()) {
        // Fonts are inherited: set on the window, they reach every control.
        platform::GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
        // For example, "font-family: Sans;" becomes "* {font-family: Sans;}". Parse errors are not
        // reported, since no error pointer is passed.
        const std::string css = "* {" + layout->default_font_css + "}";
        gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window_),
                                       GTK_STYLE_PROVIDER(provider.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }

    // A positive argument overrides the layout's size. For example, width 0 with a layout of 400
    // by 300 gives 400 logical pixels, which ScaleValue turns into the default size. The default
    // size is set only when both sides are positive.
    const int logical_width = width > 0 ? width : layout->width;
    const int logical_height = height > 0 ? height : layout->height;
    if (logical_width > 0 && logical_height > 0) {
        gtk_window_set_default_size(gtk_window(), ScaleValue(logical_width),
                                    ScaleValue(logical_height));
    }
    // The minimum goes on the content and not on the window, so the window cannot be made smaller
    // than its layout allows.
    if (layout->min_width > 0 || layout->min_height > 0) {
        gtk_widget_set_size_request(content_, ScaleValue(layout->min_width),
                                    ScaleValue(layout->min_height));
    } else if (logical_width > 0) {
        // A window without a minimum size keeps the width its layout gives
        // it, and its content is measured at that width. Otherwise the
        // toolkit measures a wrapping text at its narrowest, one word a line,
        // and makes the window as tall as that.
        gtk_widget_set_size_request(content_, ScaleValue(logical_width), -1);
    }
    gtk_window_move(gtk_window(), x, y);

    // Every handler receives the raw `this`; the signals stay connected until the widget is
    // destroyed, which DestroyWindow or the destructor do before the object goes away.
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDeleteEvent), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKeyPress), this);
    g_signal_connect(content_, "button-press-event", G_CALLBACK(OnCaptionPress), this);
    g_signal_connect(content_, "size-allocate", G_CALLBACK(OnSizeAllocate), this);

    // Delivered before InitWindow and before anything is shown.
    Message create{WM_CREATE, 0, 0, {}};
    DeliverMessage(create);
    InitWindow();
    // Only the content is shown here; the window itself appears with WS_VISIBLE, ShowWindow or
    // ShowModal.
    gtk_widget_show_all(content_);
    if ((style & WS_VISIBLE) != 0) {
        gtk_widget_show(window_);
    }
    if (Control* button = DefaultButton()) {
        gtk_window_set_default(gtk_window(), button->widget());
    }
    RefreshAccessibleName();
    // Deferred through the UI queue, so "windowinit" runs after Create has returned and its caller
    // has finished setting up. The handle is looked up again each time, because the window may be
    // gone before the task runs or be closed by a "windowinit" handler.
    Dispatch([handle = handle_] {
        if (Window* window = WindowFromHandle(handle)) {
            window->SendNotify(nullptr, "windowinit");
        }
        // The handlers of "windowinit" may have hidden buttons or filled
        // the caption.
        if (Window* window = WindowFromHandle(handle)) {
            window->RefreshAccessibleName();
            window->FocusFirstControl();
        }
    });
    return true;
}

// Returns the wparam of the WM_CLOSE that ended the dialog, so 0 after Close() or the window
// manager's close button. It returns 0 at once for a window that was never created or is already
// destroyed. The nested loop ends when DestroyWindow or the destructor quits it, or on the quit
// message.
int Window::ShowModal() {
    if (window_ == nullptr || destroyed_) {
        return 0;
    }
    auto state = std::make_shared<ModalState>();
    const std::unique_ptr<GMainLoop, LoopUnref> loop(g_main_loop_new(nullptr, FALSE));
    state->loop = loop.get();
    modal_ = state;
    // Where the keyboard was before, so it can return there when the dialog
    // closes; the weak pointers are cleared if those widgets go first.
    GtkWindow* previous_window = nullptr;
    // Of the other active toplevels, the last one in the list wins; without any, the transient
    // parent is used.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        auto* candidate = GTK_WINDOW(item->data);
        if (candidate != gtk_window() && gtk_window_is_active(candidate)) {
            previous_window = candidate;
        }
    }
    g_list_free(toplevels);
    if (previous_window == nullptr) {
        previous_window = gtk_window_get_transient_for(gtk_window());
    }
    GtkWidget* previous_focus =
        previous_window != nullptr ? gtk_window_get_focus(previous_window) : nullptr;
    // The weak pointers are set to null if those widgets are finalised while the dialog runs, so
    // the checks after the loop never touch a freed widget.
    if (previous_window != nullptr) {
        g_object_add_weak_pointer(G_OBJECT(previous_window),
                                  reinterpret_cast<gpointer*>(&previous_window));
    }
    if (previous_focus != nullptr) {
        g_object_add_weak_pointer(G_OBJECT(previous_focus),
                                  reinterpret_cast<gpointer*>(&previous_focus));
    }
    gtk_window_set_modal(gtk_window(), TRUE);
    gtk_widget_show(window_);
    gtk_window_present(gtk_window());
    // Queued after "windowinit", so the hook sees an initialised dialog.
    Dispatch([handle = handle_] {
        Window* window = WindowFromHandle(handle);
        if (window != nullptr && ModalHook()) {
            ModalHook()(*window);
        }
    });
    // done is already true when the window was destroyed while it was being shown, and then the
    // loop is not run at all.
    if (!state->done) {
        RunNestedLoop(loop.get());  // the quit message ends it as well
    }
    // `this` may be gone now; only the shared state is safe to read. After a
    // quit the window still exists, and must not reach for the loop again.
    state->loop = nullptr;
    state->done = true;
    if (previous_focus != nullptr) {
        g_object_remove_weak_pointer(G_OBJECT(previous_focus),
                                     reinterpret_cast<gpointer*>(&previous_focus));
    }
    if (previous_window != nullptr) {
        g_object_remove_weak_pointer(G_OBJECT(previous_window),
                                     reinterpret_cast<gpointer*>(&previous_window));
        // The earlier window is raised again only if it is still visible, and the focus goes back
        // only while the widget is still inside that window.
        if (gtk_widget_get_visible(GTK_WIDGET(previous_window))) {
            gtk_window_present(previous_window);
            if (previous_focus != nullptr &&
                gtk_widget_get_toplevel(previous_focus) == GTK_WIDGET(previous_window)) {
                gtk_widget_grab_focus(previous_focus);
            }
        }
    }
    // Read from the shared state, since the window may have been deleted in the loop.
    return state->result;
}

// Asynchronous: WM_CLOSE carries the result as wparam, which DeliverMessage stores as the modal
// result.
void Window::Close(int result) {
    if (handle_ != 0) {
        PostMessage(handle_, WM_CLOSE, result);
    }
}

void Window::DestroyWindow() {
    if (window_ == nullptr || destroyed_) {
        return;
    }
    // Set first, so every message and notification sent during the teardown returns at once.
    destroyed_ = true;
    Message destroy{WM_DESTROY, 0, 0, {}};
    bool handled = false;
    // Called directly because DeliverMessage would now drop WM_DESTROY; its handled flag is not
    // used.
    OnDestroy(destroy, handled);
    for (auto& [id, timer] : timers_) {
        g_source_remove(timer->source);
    }
    timers_.clear();
    const WindowHandle handle = handle_;
    // Unregistered before OnFinalMessage, so WindowFromHandle no longer finds this window from
    // there on.
    UnregisterWindow(handle);
    if (modal_ && modal_->loop != nullptr) {
        modal_->done = true;
        g_main_loop_quit(modal_->loop);
    }
    // ShowModal keeps its own shared pointer to the state, so only the window's reference is
    // dropped.
    modal_.reset();
    gtk_widget_destroy(window_);
    // Nothing after this call may touch members.
    OnFinalMessage(handle);  // may delete this
}

void Window::ShowWindow(ShowCommand command) {
    if (window_ == nullptr || destroyed_) {
        return;
    }
    switch (command) {
        case ShowCommand::Hide:
            gtk_widget_hide(window_);
            break;
        // Show and Restore also present the window, raising it and asking for the focus.
        case ShowCommand::Show:
            gtk_widget_show(window_);
            gtk_window_present(gtk_window());
            break;
        case ShowCommand::Restore:
            gtk_window_deiconify(gtk_window());
            gtk_window_present(gtk_window());
            break;
        case ShowCommand::Minimize:
            gtk_window_iconify(gtk_window());
            break;
        case ShowCommand::Maximize:
            gtk_window_maximize(gtk_window());
            break;
    }
}

void Window::CenterWindow() {
    if (window_ == nullptr) {
        return;
    }
    int width = 0;
    int height = 0;
    gtk_window_get_size(gtk_window(), &width, &height);
    CenterForSize(width, height);
}

// The window is centred over its transient parent while that parent is visible, and otherwise over
// the work area of the primary monitor, or of the first monitor when none is primary. Negative
// offsets become 0: a 500-wide dialog over a parent 300 wide at x = 100 gives (300 - 500) / 2 =
// -100, so it is placed at x = 100. Without any monitor the area stays empty and the window goes
// to 0, 0.
void Window::CenterForSize(int width, int height) {
    GdkRectangle area{0, 0, 0, 0};
    GtkWindow* parent = gtk_window_get_transient_for(gtk_window());
    if (parent != nullptr && gtk_widget_get_visible(GTK_WIDGET(parent))) {
        gtk_window_get_position(parent, &area.x, &area.y);
        gtk_window_get_size(parent, &area.width, &area.height);
    } else {
        GdkDisplay* display = gtk_widget_get_display(window_);
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (monitor == nullptr) {
            monitor = gdk_display_get_monitor(display, 0);
        }
        if (monitor != nullptr) {
            gdk_monitor_get_workarea(monitor, &area);
        }
    }
    gtk_window_move(gtk_window(), area.x + std::max(0, (area.width - width) / 2),
                    area.y + std::max(0, (area.height - height) / 2));
}

void Window::ResizeClient(int width, int height) {
    if (window_ == nullptr) {
        return;
    }
    int current_width = 0;
    int current_height = 0;
    gtk_window_get_size(gtk_window(), &current_width, &current_height);
    // -1 keeps the current size on that side, which is already in device pixels and is not scaled
    // again; other values are logical and go through ScaleValue.
    const int new_width = width == -1 ? current_width : ScaleValue(width);
    const int new_height = height == -1 ? current_height : ScaleValue(height);
    gtk_window_resize(gtk_window(), new_width, new_height);
    // The toolkit applies the new size later: centre for the size the
    // window will take, the one asked for but not below its minimum.
    int min_width = 0;
    int min_height = 0;
    gtk_widget_get_size_request(content_, &min_width, &min_height);
    // For example, asking for 200 wide with a content minimum of 320 centres the window for 320.
    CenterForSize(std::max(new_width, min_width), std::max(new_height, min_height));
}

// The content's allocation in device pixels; 0 by 0 before Create.
std::pair<int, int> Window::GetClientSize() const {
    if (content_ == nullptr) {
        return {0, 0};
    }
    GtkAllocation allocation{};
    gtk_widget_get_allocation(content_, &allocation);
    return {allocation.width, allocation.height};
}

// Lowers the opacity linearly in 10 ms steps while events keep being pumped, then hides the window
// and makes it opaque again for a later Show. With ms = 100 the opacities are 1.0, 0.9 and so on
// down to 0.1; with ms of 0 or less the window is hidden at once.
void Window::AnimateOut(int ms) {
    if (window_ == nullptr || !gtk_widget_get_visible(window_)) {
        return;
    }
    constexpr int kStepMs = 10;
    // What the pumped events do may close and delete this window meanwhile.
    const std::shared_ptr<bool> alive = alive_;
    for (int elapsed = 0; elapsed < ms; elapsed += kStepMs) {
        gtk_widget_set_opacity(window_, 1.0 - static_cast<double>(elapsed) / ms);
        PumpEventsUntil([] { return false; }, kStepMs);
        // *alive is tested first, since destroyed_ is a member and must not be read once the
        // window was deleted.
        if (!*alive || destroyed_) {
            return;
        }
    }
    gtk_widget_hide(window_);
    gtk_widget_set_opacity(window_, 1.0);
}

// The timer repeats until KillTimer or the window removes it. Nothing is read after the delivery,
// since a handler may kill the timer and free it.
gboolean Window::OnTimerElapsed(gpointer data) {
    auto* timer = static_cast<Timer*>(data);
    Message message{WM_TIMER, static_cast<std::intptr_t>(timer->id), 0, {}};
    timer->window->DeliverMessage(message);
    return G_SOURCE_CONTINUE;
}

void Window::SetTimer(unsigned id, unsigned ms) {
    // The same id replaces a running timer rather than adding a second one.
    KillTimer(id);
    // The Timer lives on the heap, so the pointer given to GLib stays valid however timers_
    // changes.
    auto timer = std::make_unique<Timer>(Timer{this, id, 0});
    timer->source = g_timeout_add(ms, &Window::OnTimerElapsed, timer.get());
    timers_[id] = std::move(timer);
}

void Window::KillTimer(unsigned id) {
    const auto it = timers_.find(id);
    if (it != timers_.end()) {
        g_source_remove(it->second->source);
        timers_.erase(it);
    }
}

// An empty name means the window has no default button.
Control* Window::DefaultButton() const {
    return default_button_.empty() ? nullptr : FindControl(default_button_);
}

void Window::SetDefaultButton(const std::string& name) {
    Control* button = FindControl(name);
    // The call is ignored unless the named control exists and is a GtkButton; can-default must be
    // on before gtk_window_set_default accepts the button.
    if (button == nullptr || !GTK_IS_BUTTON(button->widget())) {
        return;
    }
    default_button_ = name;
    gtk_widget_set_can_default(button->widget(), TRUE);
    if (window_ != nullptr) {
        gtk_window_set_default(gtk_window(), button->widget());
    }
}

Control* Window::CancelButton() const {
    return cancel_button_.empty() ? nullptr : FindControl(cancel_button_);
}

bool Window::FocusFirstControl() {
    // The focus control is tried first, then the default button. The first of them that is found,
    // visible and sensitive gets the focus; false means neither could take it.
    for (const std::string* name : {&focus_control_, &default_button_}) {
        if (name->empty()) {
            continue;
        }
        Control* control = FindControl(*name);
        if (control == nullptr || !gtk_widget_is_visible(control->widget()) ||
            !gtk_widget_is_sensitive(control->widget())) {
            continue;
        }
        GtkWidget* target = control->widget();
        // A scrolled text takes the focus in its text view.
        if (GTK_IS_SCROLLED_WINDOW(target)) {
            if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(target))) {
                target = child;
            }
        }
        gtk_widget_grab_focus(target);
        return true;
    }
    return false;
}

// The window's accessible name is the text of its title label; it does nothing while either is
// missing.
void Window::RefreshAccessibleName() {
    if (window_ == nullptr || title_label_.empty()) {
        return;
    }
    if (Control* label = FindControl(title_label_)) {
        atk_object_set_name(gtk_widget_get_accessible(window_), label->GetText().c_str());
    }
}

Control* Window::FindControl(std::string_view name) const {
    return root_ ? root_->FindControl(name) : nullptr;
}

void Window::SendNotify(Control* sender, std::string_view type, std::intptr_t wparam,
                        std::intptr_t lparam) {
    // After DestroyWindow, notifications are dropped, so handlers never run on a half torn-down
    // window.
    if (destroyed_) {
        return;
    }
    TNotify notify{std::string(type), sender, wparam, lparam};
    Notify(notify);
}

// Built-in handling comes first; unless it marks the message handled, HandleCustomMessage follows;
// a WM_CLOSE that nobody handled then destroys the window. The alive_ copy lets each step check
// whether a handler deleted the window before members are read again.
std::intptr_t Window::DeliverMessage(Message& message) {
    if (destroyed_) {
        return 0;
    }
    const std::shared_ptr<bool> alive = alive_;
    bool handled = false;
    std::intptr_t result = 0;
    switch (message.id) {
        case WM_CLOSE:
            if (modal_) {
                // Recorded before OnClose, even when OnClose keeps the window open, so the last
                // WM_CLOSE sets the modal result.
                modal_->result = static_cast<int>(message.wparam);
            }
            result = OnClose(message, handled);
            break;
        case WM_SIZE:
            result = OnSize(message, handled);
            break;
        case WM_SYSCOMMAND:
            result = OnSysCommand(message, handled);
            break;
        case WM_CREATE:
            result = OnCreate(message, handled);
            break;
        case WM_TIMER:
            result = OnTimer(message, handled);
            break;
        case WM_KEYDOWN:
            // Only Escape is handled here; other keys go on to HandleCustomMessage.
            handled = ResponseDefaultKeyEvent(static_cast<int>(message.wparam));
            break;
        default:
            break;
    }
    if (handled || !*alive || destroyed_) {
        return result;
    }
    result = HandleCustomMessage(message, handled);
    if (!handled && *alive && !destroyed_ && message.id == WM_CLOSE) {
        DestroyWindow();  // may delete this
    }
    return result;
}

gboolean Window::OnDeleteEvent(GtkWidget*, GdkEvent*, Window* self) {
    // wparam 0 makes a dialog closed by the window manager return 0 from ShowModal.
    Message close{WM_CLOSE, 0, kClosedByUser, {}};
    self->DeliverMessage(close);
    return TRUE;  // the handlers decide; the toolkit never destroys on its own
}

gboolean Window::OnKeyPress(GtkWidget*, GdkEventKey* event, Window* self) {
    // FALSE lets the toolkit go on with the key, for example to move the focus.
    return self->ResponseDefaultKeyEvent(VirtualKey(event->keyval)) ? TRUE : FALSE;
}

gboolean Window::OnCaptionPress(GtkWidget*, GdkEventButton* event, Window* self) {
    // Only the left button within the top caption_height_ logical pixels of the content counts; a
    // caption height of 0 turns dragging off.
    if (event->button != 1 || self->caption_height_ <= 0 ||
        event->y >= ScaleValue(self->caption_height_)) {
        return FALSE;
    }
    // A double click first delivers its single presses, each starting a drag, and then this event,
    // which is delivered at once as WM_SYSCOMMAND with SC_MAXIMIZE_BY_CAPTION.
    if (event->type == GDK_2BUTTON_PRESS) {
        Message maximize{WM_SYSCOMMAND, SC_MAXIMIZE_BY_CAPTION, 0, {}};
        self->DeliverMessage(maximize);
        return TRUE;
    }
    if (event->type == GDK_BUTTON_PRESS) {
        gtk_window_begin_move_drag(self->gtk_window(), static_cast<int>(event->button),
                                   static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                                   event->time);
        return TRUE;
    }
    return FALSE;
}

void Window::OnSizeAllocate(GtkWidget*, GdkRectangle* allocation, Window* self) {
    // Width goes into the low 16 bits of lparam and height into the high 16: 640 by 480 gives
    // 0x01E00280. Sizes above 65535 keep only their low 16 bits.
    Message size{
        WM_SIZE, 0, (allocation->width & 0xFFFF) | ((allocation->height & 0xFFFF) << 16), {}};
    self->DeliverMessage(size);
}

}  // namespace lumbra::ui
