#include "ui/ui_thread.h"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "ui/defunct_accessibles.h"

namespace lumbra::ui {
namespace {

struct TaskQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool armed = false;   // an idle source is attached that will pop the next task
    bool closed = false;  // the run is over: nothing is queued any more
    std::atomic<std::thread::id> owner;
    bool initialized = false;
};

TaskQueue& Queue() {
    static TaskQueue queue;
    return queue;
}

gboolean RunOne(gpointer);

// Called with the queue locked.
void Arm(TaskQueue& queue) {
    queue.armed = true;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, RunOne, nullptr, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

// Each idle source runs exactly one task and arms a fresh source first when
// more wait, so a nested loop opened by the task keeps draining the queue in
// order.
gboolean RunOne(gpointer) {
    TaskQueue& queue = Queue();
    std::function<void()> task;
    {
        std::lock_guard lock(queue.mutex);
        queue.armed = false;
        if (queue.tasks.empty()) {
            return G_SOURCE_REMOVE;
        }
        task = std::move(queue.tasks.front());
        queue.tasks.pop_front();
        if (!queue.tasks.empty()) {
            Arm(queue);
        }
    }
    task();
    return G_SOURCE_REMOVE;
}

}  // namespace

bool InitializeUiThread() {
    TaskQueue& queue = Queue();
    if (!queue.initialized) {
        if (!gtk_init_check(nullptr, nullptr)) {
            return false;
        }
        AnswerDefunctForDestroyedWidgets();
        queue.initialized = true;
    }
    queue.owner = std::this_thread::get_id();
    std::lock_guard lock(queue.mutex);
    queue.closed = false;  // a new run begins
    return true;
}

bool IsUiThread() {
    return Queue().owner == std::this_thread::get_id();
}

void Dispatch(std::function<void()> task) {
    TaskQueue& queue = Queue();
    std::unique_lock lock(queue.mutex);
    if (queue.closed) {
        lock.unlock();
        task = nullptr;  // dropped outside the lock: it may release a waiter
        return;
    }
    queue.tasks.push_back(std::move(task));
    if (!queue.armed) {
        Arm(queue);
    }
}

void CloseUiThread() {
    TaskQueue& queue = Queue();
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(queue.mutex);
        queue.closed = true;
        dropped.swap(queue.tasks);
    }
    // Destroying the tasks outside the lock breaks their promises, which
    // wakes the workers waiting for them.
    dropped.clear();
}

void PumpEventsUntil(const std::function<bool()>& done, int max_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

}  // namespace lumbra::ui
