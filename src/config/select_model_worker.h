#pragma once
// The select-model worker slot: at most one worker applies the user's model
// selection at a time. A new selection stops the previous worker (waiting at
// most 5000 ms for it) and starts the next; only a worker that was not told
// to stop reports its outcome, as the deployment-state message (1 or -1) to
// the main window, whose page learns it through JS_DeployEnvState.
//
// Each worker has a stop flag of its own, so a worker that outlives the
// hand-over wait stays stopped and never reports, whatever the workers after
// it do. Threads are never killed: a worker still running after the wait is
// left to end on its own.
//
// What a worker does is its body, a plain function, so tests can put a slow
// stand-in in its place.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "config/select_model_request.h"
#include "ui/messages.h"

namespace lumbra::config {

// The deployment outcome for the main window: wParam 1 or -1, lParam 0.
inline constexpr std::uint32_t kDeployStateMessage = ui::WM_USER + 13;

// Applies a selection and waits for the gateway; returns 1 or -1. `stop`
// turns true when the worker is to give up: it may return at once then
// (what it returns is not reported).
using SelectModelBody =
    std::function<int(const SelectModelRequest& request, const std::atomic<bool>& stop)>;

// Why a selection failed, for the page's failure view, given when the
// worker started (an older gateway log tells of another run); empty when
// nothing more is known than the failure.
using FailureReasonFunction = std::function<std::string(std::filesystem::file_time_type since)>;

// The body until the gateway launch exists: logs that nothing was applied
// and fails.
int SelectModelNotAvailable(const SelectModelRequest& request, const std::atomic<bool>& stop);

class SelectModelWorkerSlot {
  public:
    static constexpr int kHandOverWaitMs = 5000;

    explicit SelectModelWorkerSlot(SelectModelBody body = SelectModelNotAvailable);
    // Stops the worker with the hand-over wait.
    ~SelectModelWorkerSlot();
    SelectModelWorkerSlot(const SelectModelWorkerSlot&) = delete;
    SelectModelWorkerSlot& operator=(const SelectModelWorkerSlot&) = delete;

    // The body of the workers started from now on.
    void SetBody(SelectModelBody body);
    // A failed worker's outcome message carries this function's text as its
    // payload (a std::string).
    void SetFailureReason(FailureReasonFunction reason);

    // Stops the running worker (Stop with the hand-over wait), then starts a
    // worker for the request whose outcome goes to `target`. Returns at once
    // after the start.
    void Start(SelectModelRequest request, ui::WindowHandle target);

    // Tells the running worker to stop and waits at most `wait_ms` for it.
    // True when no worker runs any more; false when one was left running
    // (it reports nothing).
    bool Stop(int wait_ms = kHandOverWaitMs);

    bool Running() const;

  private:
    struct Worker;
    mutable std::mutex mutex_;
    std::shared_ptr<Worker> current_;
    SelectModelBody body_;
    FailureReasonFunction reason_;
};

// The slot of this process.
SelectModelWorkerSlot& SelectModelWorker();

}  // namespace lumbra::config
