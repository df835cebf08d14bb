#pragma once
// Every connection a process of this network namespace opens over loopback,
// seen from outside the programs: a packet socket on "lo" notes each TCP
// connection request (its target port) and whether that port accepted it,
// and each UDP datagram (a name lookup, say). Needs the packet capability of
// the namespace (the test runs as its root).

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace lumbra::test {

class LoopbackWatch {
  public:
    LoopbackWatch();
    ~LoopbackWatch();
    LoopbackWatch(const LoopbackWatch&) = delete;
    LoopbackWatch& operator=(const LoopbackWatch&) = delete;

    // Whether the packet socket is open and watching.
    bool watching() const { return fd_ >= 0; }

    // Ports that were asked for a connection, ports that accepted one, and
    // ports UDP datagrams went to, up to now.
    std::set<int> Asked() const;
    std::set<int> Accepted() const;
    std::set<int> Datagrams() const;

  private:
    void Run();
    void Note(const unsigned char* packet, std::size_t size);

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::set<int> asked_;
    std::set<int> accepted_;
    std::set<int> datagrams_;
    std::thread thread_;
};

// "a, b, c" for a failure message.
std::string PortList(const std::set<int>& ports);

}  // namespace lumbra::test
