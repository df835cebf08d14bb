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

// Initialises GTK (once) and makes the calling thread the UI thread. Returns
// false when no display can be opened.
bool InitializeUiThread();

bool IsUiThread();

void Dispatch(std::function<void()> task);

// Runs the callable on the UI thread and returns its result. On the UI thread
// it runs at once; elsewhere the caller blocks until the UI thread ran it.
template <typename F>
auto Invoke(F&& function) -> std::invoke_result_t<F> {
    using Result = std::invoke_result_t<F>;
    if (IsUiThread()) {
        return function();
    }
    auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(function));
    auto result = task->get_future();
    Dispatch([task] { (*task)(); });
    return result.get();
}

// Runs pending GLib events of the UI thread for at most `max_ms`, returning
// early once `done` is true. For tests and short waits that must keep the
// interface alive.
void PumpEventsUntil(const std::function<bool()>& done, int max_ms);

}  // namespace lumbra::ui
