#pragma once
// The one way onto the user-interface thread. The thread that calls
// InitializeUiThread() owns every window; other threads hand work to it with
// Dispatch (fire and forget) or Invoke (wait for the result).
//
// Tasks run one at a time in the order they were dispatched, also when a
// task opens a nested (modal) loop: the nested loop goes on with the queue.

#include <functional>
#include <future>
#include <type_traits>

namespace lumbra::ui {

// Initialises GTK (once) and makes the calling thread the UI thread, open
// for tasks. Returns false when no display can be opened.
bool InitializeUiThread();

bool IsUiThread();

// Queues the task for the UI thread; dropped once the UI thread is closed.
void Dispatch(std::function<void()> task);

// Ends the UI thread's service at the end of the run: tasks still queued are
// dropped and later ones refused, so that a worker waiting in Invoke is
// released instead of waiting for a loop that will not run again.
void CloseUiThread();

// Runs the callable on the UI thread and returns its result. On the UI thread
// it runs at once; elsewhere the caller blocks until the UI thread ran it.
// When the UI thread is closed before it ran the callable, the result is a
// default value (0 for a dialog's answer, which callers treat like "No").
template <typename F>
auto Invoke(F&& function) -> std::invoke_result_t<F> {
    using Result = std::invoke_result_t<F>;
    if (IsUiThread()) {
        return function();
    }
    auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(function));
    auto result = task->get_future();
    // Only the queued task holds it, so a task dropped unrun breaks the promise.
    Dispatch([task = std::move(task)] { (*task)(); });
    try {
        return result.get();
    } catch (const std::future_error&) {  // dropped unrun: the UI thread is closed
        if constexpr (!std::is_void_v<Result>) {
            return Result{};
        }
    }
}

// Runs pending GLib events of the UI thread for at most `max_ms`, returning
// early once `done` is true. For tests and short waits that must keep the
// interface alive.
void PumpEventsUntil(const std::function<bool()>& done, int max_ms);

}  // namespace lumbra::ui
