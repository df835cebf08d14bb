/*
 * Runs each model selection on its own thread and lets at most one worker be current in the slot.
 * Start stops the current worker, copies the body and failure-reason function under the slot's
 * mutex, and launches a thread that shares a Worker record with the slot. A worker posts the
 * deployment-state message only if, while holding its own mutex, it finds that its stop flag was
 * never set. Stop takes the record out of the slot, sets the flag under that mutex and waits on
 * the condition variable, then joins the thread or leaves it to end on its own.
 */
#include "config/select_model_worker.h"

#include <chrono>
#include <condition_variable>
#include <thread>

#include "app/log_file.h"
#include "ui/window_registry.h"

namespace lumbra::config {

// Shared by the slot and the worker's thread; the thread holds it until it
// ends, so a worker left running after the hand-over wait keeps what it uses.
struct SelectModelWorkerSlot::Worker {
    // Set only by Stop; read by the body and by the thread before it reports.
    std::atomic<bool> stop{false};
    std::mutex mutex;  // guards finished, and makes "not stopped, so report" one step
    std::condition_variable ended;
    bool finished = false;
    std::thread thread;
};

// Both arguments are ignored, so every selection fails with -1.
int SelectModelNotAvailable(const SelectModelRequest&, const std::atomic<bool>&) {
    app::LogLine("Select model: applying a selection is not available in this build");
    return -1;
}

SelectModelWorkerSlot::SelectModelWorkerSlot(SelectModelBody body) : body_(std::move(body)) {}

SelectModelWorkerSlot::~SelectModelWorkerSlot() {
    Stop();
}

// A worker already running keeps the body that Start copied for it.
void SelectModelWorkerSlot::SetBody(SelectModelBody body) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
}

void SelectModelWorkerSlot::SetFailureReason(FailureReasonFunction reason) {
    std::lock_guard lock(mutex_);
    reason_ = std::move(reason);
}

// This is false right after Stop, even if a detached thread is still running, because Stop empties
// the slot.
bool SelectModelWorkerSlot::Running() const {
    std::lock_guard lock(mutex_);
    if (!current_) {
        return false;
    }
    std::lock_guard worker_lock(current_->mutex);
    return !current_->finished;
}

bool SelectModelWorkerSlot::Stop(int wait_ms) {
    std::shared_ptr<Worker> worker;
    {
        std::lock_guard lock(mutex_);
        // The record is moved out under the slot's mutex, so the wait below holds no slot lock and
        // does not block Running, SetBody or SetFailureReason.
        worker = std::move(current_);
    }
    if (!worker) {
        return true;
    }
    std::unique_lock worker_lock(worker->mutex);
    // The flag is set under the worker's mutex, so the worker either posted before this point or
    // sees the flag and stays silent.
    worker->stop = true;
    // The predicate also covers a worker that finished before the wait began, and any spurious
    // wake-up.
    const bool ended = worker->ended.wait_for(worker_lock, std::chrono::milliseconds(wait_ms),
                                              [&] { return worker->finished; });
    worker_lock.unlock();
    if (ended) {
        worker->thread.join();
    } else {
        worker->thread.detach();  // it ends on its own and reports nothing
    }
    return ended;
}

void SelectModelWorkerSlot::Start(SelectModelRequest request, ui::WindowHandle target) {
    // This may block the caller for up to the hand-over wait before the new thread starts.
    Stop();
    auto worker = std::make_shared<Worker>();
    SelectModelBody body;
    FailureReasonFunction reason;
    {
        std::lock_guard lock(mutex_);
        body = body_;
        reason = reason_;
    }
    // Taken before the thread starts, so a gateway log written during this run counts as newer.
    const auto since = std::filesystem::file_time_type::clock::now();
    worker->thread = std::thread([worker, body = std::move(body), reason = std::move(reason),
                                  request = std::move(request), target, since] {
        int result = -1;
        try {
            // An empty body counts as a failure, -1.
            result = body ? body(request, worker->stop) : -1;
        } catch (...) {
            result = -1;  // nothing escapes the thread
        }
        ui::Message outcome;
        outcome.id = kDeployStateMessage;
        outcome.wparam = result;
        // The reason is asked only for a failure that is still wanted, so a stopped worker does no
        // extra work.
        if (result != 1 && reason && !worker->stop) {
            try {
                outcome.payload = reason(since);
            } catch (...) {
                // the bare outcome still goes out
            }
        }
        std::lock_guard lock(worker->mutex);
        if (!worker->stop) {
            ui::PostMessage(target, std::move(outcome));
        }
        // This is the last step under the lock, so a join after the wait returns once the lambda
        // exits.
        worker->finished = true;
        worker->ended.notify_all();
    });
    // The record is stored after the thread has started. A worker that ends first has already
    // marked finished, so Running then reports false.
    std::lock_guard lock(mutex_);
    current_ = std::move(worker);
}

// A function-local static, built on the first call and stopped by its destructor when the process
// exits.
SelectModelWorkerSlot& SelectModelWorker() {
    static SelectModelWorkerSlot slot;
    return slot;
}

}  // namespace lumbra::config
