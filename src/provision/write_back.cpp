/*
 * Runs the write-back loop on a thread of its own, which starts in the constructor and ends in the
 * destructor. Received only records the file's size under the mutex and wakes the loop; the loop
 * works through the file one step at a time behind the writer.
 */
#include "provision/write_back.h"

#include <fcntl.h>

namespace lumbra::provision {

// thread_ is the last member, so fd_, the mutex, the condition variable and the counters all exist
// before Run starts.
WriteBack::WriteBack(int fd) : fd_(fd), thread_([this] { Run(); }) {}

WriteBack::~WriteBack() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_one();
    thread_.join();
}

void WriteBack::Received(std::uint64_t total) {
    {
        std::lock_guard lock(mutex_);
        received_ = total;
    }
    changed_.notify_one();
}

void WriteBack::Run() {
    const auto step = static_cast<off_t>(kStep);
    std::uint64_t queued = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Wakes once a whole step lies past queued, which is where the next step starts. With
            // 20 MiB received and queued at 8 MiB, 12 MiB remain, so one more 8 MiB step is ready.
            changed_.wait(lock, [&] { return stop_ || received_ - queued >= kStep; });
            if (stop_) {
                return;
            }
        }
        // Failures are of no concern here: a file system that cannot do
        // this leaves the whole work to the flush.
        const auto start = static_cast<off_t>(queued);
        ::sync_file_range(fd_, start, step, SYNC_FILE_RANGE_WRITE);
        // From the second step on, this waits for the step before, which keeps about two steps in
        // flight.
        if (start >= step) {
            ::sync_file_range(
                fd_, start - step, step,
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        }
        queued += kStep;
    }
}

}  // namespace lumbra::provision
