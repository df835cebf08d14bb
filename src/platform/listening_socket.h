#pragma once
// The listening TCP sockets that take connections to a loopback port, read
// from the kernel's socket tables of this network namespace (/proc/net/tcp
// and /proc/net/tcp6): the user each belongs to and, where this process may
// look into other processes' descriptors, the process that holds it. A
// program about to send a secret to 127.0.0.1:<port> learns from it whether
// the listener there is one of its own user's.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumbra::platform {

struct ListeningSocket {
    std::string address;  // as bound: "127.0.0.1", "0.0.0.0", "::1", "::", "::ffff:127.0.0.1"
    std::uint16_t port = 0;
    uid_t owner = 0;
    bool owned_by_current_user = false;  // owner is this process's effective user
    std::uint64_t inode = 0;
};

// Every listening socket a connection to 127.0.0.1:<port> or [::1]:<port>
// may reach: bound to 127.0.0.1 or to all addresses (0.0.0.0) in the IPv4
// table, to ::1, ::ffff:127.0.0.1 or all addresses (::) in the IPv6 table.
// Empty when nothing listens; nothing when the IPv4 table cannot be read (a
// system without IPv6 has no IPv6 table, which is no error).
std::optional<std::vector<ListeningSocket>> LoopbackListeners(std::uint16_t port);

struct SocketHolder {
    pid_t pid = 0;
    // The executable's path, or the process's command name when the
    // executable cannot be read.
    std::string program;
};

// The process (lowest id) that has the socket with this inode among its
// descriptors, looking only at processes whose descriptors this process may
// read; nothing when none of those holds it.
std::optional<SocketHolder> FindSocketHolder(std::uint64_t inode);

// The account name of a user id, or the number as text when the system
// knows no name for it.
std::string AccountName(uid_t uid);

}  // namespace lumbra::platform
