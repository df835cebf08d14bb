#pragma once
// Hands the bytes a file receives to the disk while more arrive, on a thread
// of its own, so that the flush before the file is committed finds little
// left to write and the receiving side never waits for the disk.
//
// The file is cut into steps of kStep bytes from its start. Once a step is
// complete, its disk writes start, and the step before it is waited for, so
// the disk stays busy while the amount of data in flight stays bounded. This
// only moves work earlier: durability still comes from the flush of the
// caller, which writes whatever is left.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace lumbra::provision {

class WriteBack {
  public:
    static constexpr std::uint64_t kStep = 8u << 20;

    // `fd` stays the caller's and must stay open until the object is gone.
    explicit WriteBack(int fd);
    WriteBack(const WriteBack&) = delete;
    WriteBack& operator=(const WriteBack&) = delete;
    // Stops after the disk request in progress; the rest is left to the flush.
    ~WriteBack();

    // The file now holds `total` bytes from its start.
    void Received(std::uint64_t total);

  private:
    void Run();

    const int fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t received_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace lumbra::provision
