#pragma once
// The window base of the UI library: a GTK window built from a layout of the
// skin pack, with the overridable slots the product's windows rely on,
// notifications from controls, window messages, timers and modal loops.
//
// Windows are heap objects of the UI thread. A window that owns itself
// deletes itself in OnFinalMessage; a modal dialog may instead be owned by
// its caller and destroyed after ShowModal returns.

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ui/controls.h"
#include "ui/messages.h"

namespace lumbra::ui {

struct TNotify {
    std::string type;  // "windowinit", "click", "selectchanged", "tabselect", "textchanged", ...
    Control* sender = nullptr;
    std::intptr_t wparam = 0;
    std::intptr_t lparam = 0;
};

// Class styles, numbered as the Windows ones the layouts were designed with.
inline constexpr unsigned CS_VREDRAW = 0x0001;
inline constexpr unsigned CS_HREDRAW = 0x0002;
inline constexpr unsigned CS_DBLCLKS = 0x0008;
inline constexpr unsigned CS_SAVEBITS = 0x0800;

// Window styles that matter here.
inline constexpr unsigned WS_VISIBLE = 0x10000000;
inline constexpr unsigned WS_POPUP = 0x80000000;
inline constexpr unsigned WS_CAPTION = 0x00C00000;
inline constexpr unsigned WS_SYSMENU = 0x00080000;
inline constexpr unsigned WS_MINIMIZEBOX = 0x00020000;
inline constexpr unsigned WS_MAXIMIZEBOX = 0x00010000;
inline constexpr unsigned WS_CLIPSIBLINGS = 0x04000000;
inline constexpr unsigned WS_CLIPCHILDREN = 0x02000000;
inline constexpr unsigned kDialogStyle =
    WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU;

class Window {
  public:
    Window();
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // ---- Overridable slots.
    virtual std::string GetWindowClassName() const = 0;
    virtual unsigned GetClassStyle() const { return 0; }
    // Called once the window is gone; self-owned windows delete themselves here.
    virtual void OnFinalMessage(WindowHandle) {}
    // Not handled: the window is destroyed.
    virtual std::intptr_t OnClose(Message&, bool& handled);
    virtual std::intptr_t OnDestroy(Message&, bool& handled);
    virtual std::intptr_t OnSize(Message&, bool& handled);
    // Maximise, minimise, restore and close.
    virtual std::intptr_t OnSysCommand(Message& message, bool& handled);
    virtual std::intptr_t OnCreate(Message&, bool& handled);
    virtual std::intptr_t OnTimer(Message&, bool& handled);
    virtual std::intptr_t HandleCustomMessage(Message&, bool& handled);
    virtual void OnClick(TNotify&) {}
    // Empty: the skin resources set for the process (folder and zip).
    virtual std::string GetSkinFolder() const { return {}; }
    virtual std::string GetSkinFile() const = 0;
    // Escape presses the layout's cancel button, or closes the window when it
    // marks none; Return is left to the toolkit, which presses the focused
    // button or else the layout's default button. True: handled.
    virtual bool ResponseDefaultKeyEvent(int key);
    // Once the window and its layout exist, before it is shown.
    virtual void InitWindow() {}
    // The "windowinit" notification, right after the window is shown.
    virtual void OnWindowInit() {}
    // Notification dispatch: "windowinit" -> OnWindowInit, "click" -> OnClick.
    virtual void Notify(TNotify& notify);
    // Offers layout elements the library does not know.
    virtual std::unique_ptr<Control> CreateControl(std::string_view class_name);

    // ---- Operations.
    // Size 0 x 0 takes the layout's size; sizes are logical pixels.
    bool Create(WindowHandle owner, std::string_view title, unsigned style, int x = 0, int y = 0,
                int width = 0, int height = 0);
    // Runs a nested loop until the window is destroyed; returns the result
    // given to Close (0 when it was closed otherwise). The window must not be
    // used afterwards if it deletes itself.
    int ShowModal();
    // Posts WM_CLOSE with the result.
    void Close(int result = 1);
    void DestroyWindow();
    void ShowWindow(ShowCommand command);
    void CenterWindow();
    // Client area of width x height logical pixels (-1 keeps a dimension),
    // scaled by the DPI scale, then centred.
    void ResizeClient(int width, int height);
    std::pair<int, int> GetClientSize() const;
    // The window's size in device pixels, and a new one that keeps its
    // position (unlike ResizeClient, which centres it). The toolkit applies
    // it with the next frame.
    std::pair<int, int> GetWindowSize() const {
        int width = 0;
        int height = 0;
        if (window_ != nullptr) {
            gtk_window_get_size(gtk_window(), &width, &height);
        }
        return {width, height};
    }
    void ResizeWindow(int width, int height) {
        if (window_ != nullptr) {
            gtk_window_resize(gtk_window(), width, height);
        }
    }
    // Fades the window out over `ms` milliseconds and hides it.
    void AnimateOut(int ms);
    void EnableShadow(bool enable) { shadow_ = enable; }
    bool HasShadow() const { return shadow_; }
    void SetTimer(unsigned id, unsigned ms);
    void KillTimer(unsigned id);

    Control* FindControl(std::string_view name) const;
    // The buttons the layout marks for Enter and Escape (null when none).
    Control* DefaultButton() const;
    Control* CancelButton() const;
    // Makes another button the one Enter presses and the first focus, as
    // a question whose safe answer is the second button asks.
    void SetDefaultButton(const std::string& name);
    // Gives the focus to what the user acts on next: the control the layout
    // marks for it, else the default button. False when neither can take it.
    bool FocusFirstControl();
    // Clicks the button when it is shown and enabled; false otherwise.
    static bool PressMarkedButton(Control* control);
    // The window's name for assistive technologies follows the label the
    // layout names; called again when that label's text changes.
    void RefreshAccessibleName();
    template <typename T>
    T* FindControlAs(std::string_view name) const {
        return dynamic_cast<T*>(FindControl(name));
    }

    void SendNotify(Control* sender, std::string_view type, std::intptr_t wparam = 0,
                    std::intptr_t lparam = 0);
    // Runs a message through the window's handlers (UI thread only).
    std::intptr_t DeliverMessage(Message& message);

    WindowHandle handle() const { return handle_; }
    GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
    int caption_height() const { return caption_height_; }

    // Test hook: called on the UI thread each time a modal window has been
    // shown and initialised, so tests can answer real dialogs.
    static void SetModalHook(std::function<void(Window&)> hook);

  private:
    struct ModalState;
    static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, Window* self);
    static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, Window* self);
    static gboolean OnCaptionPress(GtkWidget*, GdkEventButton* event, Window* self);
    static void OnSizeAllocate(GtkWidget*, GdkRectangle*, Window* self);
    void CenterForSize(int width, int height);

    GtkWidget* window_ = nullptr;
    WindowHandle handle_ = 0;
    std::unique_ptr<Control> root_;
    int caption_height_ = 0;
    std::string default_button_;
    std::string cancel_button_;
    std::string focus_control_;
    std::string title_label_;
    bool shadow_ = false;
    bool destroyed_ = false;
    std::shared_ptr<ModalState> modal_;
    // Cleared when the object is destroyed, so code that called out to a
    // handler (which may delete the window) can tell whether it still exists.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    struct Timer {
        Window* window;
        unsigned id;
        guint source;
    };
    static gboolean OnTimerElapsed(gpointer data);
    std::map<unsigned, std::unique_ptr<Timer>> timers_;
    GtkWidget* content_ = nullptr;
};

}  // namespace lumbra::ui
