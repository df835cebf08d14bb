/*
 * Keeps one process-wide registry that maps handles to live Window objects and to their class
 * names. Window registers itself when it is created and unregisters when it is gone. The other
 * functions resolve a handle only when they use it, on the UI thread through Dispatch (queued) or
 * Invoke (the caller waits for the answer). So a handle whose window is gone yields null, 0 or a
 * dropped message rather than a dangling pointer.
 */
#include "ui/window_registry.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ui/ui_thread.h"
#include "ui/window.h"

namespace lumbra::ui {
namespace {

// The windows are touched on the UI thread only; the class index may be read
// from any thread (FindWindow from a worker), so it has a lock of its own.
struct Registry {
    // Read and written on the UI thread only, so it has no lock.
    std::map<WindowHandle, Window*> windows;
    // Handles count up from 1, so 0 never names a window and can mean "none", as in FindWindow.
    WindowHandle next = 1;
    std::mutex class_mutex;
    // The class name is copied at registration, so FindWindow can match names without touching a
    // Window from another thread.
    std::map<WindowHandle, std::string> classes;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

WindowHandle RegisterWindow(Window* window) {
    Registry& registry = TheRegistry();
    const WindowHandle handle = registry.next++;
    registry.windows.emplace(handle, window);
    // Only the class index is locked; windows stays UI-thread-only.
    std::lock_guard lock(registry.class_mutex);
    registry.classes.emplace(handle, window->GetWindowClassName());
    return handle;
}

void UnregisterWindow(WindowHandle handle) {
    Registry& registry = TheRegistry();
    registry.windows.erase(handle);
    std::lock_guard lock(registry.class_mutex);
    registry.classes.erase(handle);
}

Window* WindowFromHandle(WindowHandle handle) {
    Registry& registry = TheRegistry();
    const auto it = registry.windows.find(handle);
    return it == registry.windows.end() ? nullptr : it->second;
}

bool IsWindow(WindowHandle handle) {
    // The lookup runs on the UI thread because windows has no lock; the answer is carried back to
    // the caller's thread.
    return Invoke([handle] { return WindowFromHandle(handle) != nullptr; });
}

void PostMessage(WindowHandle handle, Message message) {
    // The handle is resolved when the queued task runs, not now, so a window destroyed in between
    // silently drops the message.
    Dispatch([handle, message = std::move(message)]() mutable {
        if (Window* window = WindowFromHandle(handle)) {
            window->DeliverMessage(message);
        }
    });
}

void PostMessage(WindowHandle handle, std::uint32_t id, std::intptr_t wparam,
                 std::intptr_t lparam) {
    PostMessage(handle, Message{id, wparam, lparam, {}});
}

void RunWhenShown(WindowHandle handle, std::function<void()> task) {
    Window* window = WindowFromHandle(handle);
    if (window == nullptr || window->gtk_window() == nullptr) {
        return;
    }
    GtkWidget* widget = GTK_WIDGET(window->gtk_window());
    // A mapped window is already on screen. A hidden one would never send map-event, so waiting
    // could never end. Both cases queue the task at once.
    if (gtk_widget_get_mapped(widget) || !gtk_widget_get_visible(widget)) {
        Dispatch(std::move(task));
        return;
    }
    using Task = std::function<void()>;
    // Heap-owned so the signal closure can carry it; release hands ownership to the destroy
    // notifier below.
    auto waiting = std::make_unique<Task>(std::move(task));
    g_signal_connect_data(
        widget, "map-event",
        G_CALLBACK(+[](GtkWidget* mapped, GdkEvent*, gpointer data) -> gboolean {
            auto* pending = static_cast<Task*>(data);
            // Queued rather than run here: the task may open a modal loop.
            Dispatch(std::move(*pending));
            // Disconnecting makes the handler one-shot and lets the destroy notifier free the
            // moved-from Task.
            g_signal_handlers_disconnect_by_data(mapped, data);
            return FALSE;
        }),
        waiting.release(),
        +[](gpointer data, GClosure*) {
            // Also runs when the widget is destroyed before it is mapped, which frees the task
            // without running it.
            const std::unique_ptr<Task> owned(static_cast<Task*>(data));
        },
        static_cast<GConnectFlags>(0));
}

std::intptr_t SendMessage(WindowHandle handle, Message message) {
    // Capturing message by reference works because the caller waits inside Invoke until the lambda
    // has run.
    return Invoke([handle, &message]() -> std::intptr_t {
        Window* window = WindowFromHandle(handle);
        return window ? window->DeliverMessage(message) : 0;
    });
}

std::intptr_t SendMessage(WindowHandle handle, std::uint32_t id, std::intptr_t wparam,
                          std::intptr_t lparam) {
    return SendMessage(handle, Message{id, wparam, lparam, {}});
}

WindowHandle FindWindow(std::string_view class_name) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.class_mutex);
    // std::map orders by handle, so "first" means the earliest-registered live window with that
    // name.
    for (const auto& [handle, name] : registry.classes) {
        if (name == class_name) {
            return handle;
        }
    }
    return 0;
}

void ShowWindow(WindowHandle handle, ShowCommand command) {
    if (Window* window = WindowFromHandle(handle)) {
        window->ShowWindow(command);
    }
}

}  // namespace lumbra::ui
