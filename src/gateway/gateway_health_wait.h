#pragma once
// The select-model worker's body: applies the selection and, once the
// gateway was started, waits until it answers. The wait gives up only when
// the start limit has passed and no gateway process runs any more; while
// one runs, it keeps waiting. The start itself returns once the gateway says
// it listens, so the wait is then one request confirming it; the checks
// every 100 ms are for a gateway that never says so. Success is reported
// only when the gateway answering is the one started with the configuration
// just written (gateway_record.h).

#include <chrono>
#include <functional>

#include "config/select_model_request.h"
#include "config/select_model_worker.h"
#include "ui/messages.h"

namespace lumbra::config {

inline constexpr std::chrono::milliseconds kGatewayStartLimit{120000};
inline constexpr std::chrono::milliseconds kHealthCheckPause{100};

// Tests only: another start limit (zero or less restores the real one).
void SetGatewayStartLimitForTesting(std::chrono::milliseconds limit);

// 1 as soon as the gateway answers; -1 once the limit has passed while no
// gateway process runs, or when `quit_requested` says the wait is no longer
// wanted (the caller then reports nothing). Only the current user's listener
// counts as the gateway: when another user's program holds the port, the
// wait tells the user which (a message modal to `message_owner`) and ends
// with -1 at once.
int WaitForGatewayAnswer(const std::function<bool()>& quit_requested,
                         ui::WindowHandle message_owner = 0);

// The key check with the provider (its report goes to `main_window` as
// kKeyCheckMessage; a refused key ends here with -1), ApplyModelSelection,
// then on success the wait: the worker's result, 1 or -1.
int RunSelectModelWorker(const SelectModelRequest& request, ui::WindowHandle main_window,
                         const std::function<bool()>& quit_requested);

// RunSelectModelWorker as the body of the select-model worker slot, with the
// main window (owner of the installer dialog and the messages) looked up
// when a worker starts.
SelectModelBody GatewaySelectionBody(std::function<ui::WindowHandle()> main_window);

}  // namespace lumbra::config
