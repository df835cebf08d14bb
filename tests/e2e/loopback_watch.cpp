/*
 * Watches loopback traffic from outside the programs: a background thread reads a packet socket
 * bound to "lo" and, under one mutex, records the target ports of TCP connection requests, the
 * ports that answered them and the target ports of UDP datagrams, which the accessors return as
 * copies. Without a bound socket no thread runs and the sets stay empty.
 */
#include "loopback_watch.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumbra::test {
namespace {

constexpr int kTcp = 6;
constexpr int kUdp = 17;
constexpr unsigned char kSyn = 0x02;
constexpr unsigned char kAck = 0x10;

// Reads a port in network byte order: the bytes 0x1F, 0x90 give 8080.
int Port(const unsigned char* at) {
    return (at[0] << 8) | at[1];
}

}  // namespace

LoopbackWatch::LoopbackWatch() {
    // SOCK_DGRAM makes the kernel strip the link-layer header, so each read starts at the IP
    // header that Note expects.
    const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0) {
        return;
    }
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(::if_nametoindex("lo"));
    if (address.sll_ifindex == 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    // The thread starts only once fd_ holds the bound socket that Run polls.
    thread_ = std::thread([this] { Run(); });
}

LoopbackWatch::~LoopbackWatch() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void LoopbackWatch::Run() {
    unsigned char packet[65536];
    while (!stop_) {
        pollfd readable{fd_, POLLIN, 0};
        // The 100 ms bound lets the loop notice stop_ soon after the destructor sets it.
        if (::poll(&readable, 1, 100) != 1) {
            continue;
        }
        const ssize_t got = ::recv(fd_, packet, sizeof packet, 0);
        if (got > 0) {
            Note(packet, static_cast<std::size_t>(got));
        }
    }
}

// The IP header (4 or 6, without extension headers), then the TCP flags or
// the UDP target port.
void LoopbackWatch::Note(const unsigned char* packet, std::size_t size) {
    if (size < 1) {
        return;
    }
    std::size_t header = 0;
    int protocol = 0;
    if ((packet[0] >> 4) == 4 && size >= 20) {
        // The low nibble counts 32-bit words: 0x45 gives 20 bytes.
        header = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
        protocol = packet[9];
    } else if ((packet[0] >> 4) == 6 && size >= 40) {
        header = 40;
        protocol = packet[6];
    } else {
        return;
    }
    const unsigned char* transport = packet + header;
    std::lock_guard lock(mutex_);
    if (protocol == kTcp && size >= header + 14) {
        const unsigned char flags = transport[13];
        // SYN without ACK is the request, so its destination port (bytes 2 and 3) is the port
        // asked; SYN with ACK is the reply, whose source port (bytes 0 and 1) is the port that
        // accepted.
        if ((flags & kSyn) != 0 && (flags & kAck) == 0) {
            asked_.insert(Port(transport + 2));
        } else if ((flags & kSyn) != 0) {
            accepted_.insert(Port(transport));
        }
    } else if (protocol == kUdp && size >= header + 4) {
        datagrams_.insert(Port(transport + 2));
    }
}

std::set<int> LoopbackWatch::Asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

std::set<int> LoopbackWatch::Accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

std::set<int> LoopbackWatch::Datagrams() const {
    std::lock_guard lock(mutex_);
    return datagrams_;
}

std::string PortList(const std::set<int>& ports) {
    std::string list;
    for (const int port : ports) {
        list += (list.empty() ? "" : ", ") + std::to_string(port);
    }
    return list.empty() ? "none" : list;
}

}  // namespace lumbra::test
