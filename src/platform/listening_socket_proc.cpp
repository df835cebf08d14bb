#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

#include "platform/listening_socket.h"

#include "platform/unique_fd.h"

namespace lumbra::platform {
namespace {

// The state column's value for a listening socket (TCP_LISTEN).
constexpr unsigned kListenState = 0x0A;

struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text, int base) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The tables print an address as 32-bit words in hexadecimal, each word the
// value the address bytes have in this machine's byte order; copying the
// words back gives the address bytes on any machine.
template <std::size_t Size>
std::optional<std::array<unsigned char, Size>> ParseAddress(std::string_view hex) {
    if (hex.size() != Size * 2) {
        return std::nullopt;
    }
    std::array<unsigned char, Size> bytes{};
    for (std::size_t word = 0; word < Size / 4; ++word) {
        const auto value = ParseNumber<std::uint32_t>(hex.substr(word * 8, 8), 16);
        if (!value) {
            return std::nullopt;
        }
        std::memcpy(bytes.data() + word * 4, &*value, 4);
    }
    return bytes;
}

template <std::size_t Size>
std::string AddressText(int family, const std::array<unsigned char, Size>& bytes) {
    char text[INET6_ADDRSTRLEN] = {};
    return ::inet_ntop(family, bytes.data(), text, sizeof text) != nullptr ? text : "";
}

// Whether a connection to the loopback port may reach a socket bound here.
bool TakesLoopback(const std::array<unsigned char, 4>& address) {
    constexpr std::array<unsigned char, 4> kLoopback = {127, 0, 0, 1};
    constexpr std::array<unsigned char, 4> kAny = {0, 0, 0, 0};
    return address == kLoopback || address == kAny;
}

bool TakesLoopback(const std::array<unsigned char, 16>& address) {
    in6_addr v6{};
    std::memcpy(&v6, address.data(), sizeof v6);
    if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6)) {
        return true;
    }
    constexpr std::array<unsigned char, 16> kMappedLoopback = {0, 0, 0,    0,    0,   0, 0, 0,
                                                               0, 0, 0xff, 0xff, 127, 0, 0, 1};
    return address == kMappedLoopback;
}

// Appends the table's listening sockets on `port` that take loopback
// connections; false when the table cannot be read.
template <std::size_t Size>
bool ReadTable(const char* path, int family, std::uint16_t port,
               std::vector<ListeningSocket>& found) {
    std::ifstream table(path);
    if (!table) {
        return false;
    }
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        std::istringstream fields(line);
        // NOLINTNEXTLINE(readability-isolate-declaration): the columns, in order
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode)) {
            continue;
        }
        const auto colon = local.find(':');
        if (colon == std::string::npos || ParseNumber<unsigned>(state, 16) != kListenState ||
            ParseNumber<std::uint16_t>(std::string_view(local).substr(colon + 1), 16) != port) {
            continue;
        }
        const auto address = ParseAddress<Size>(std::string_view(local).substr(0, colon));
        const auto owner = ParseNumber<uid_t>(uid, 10);
        const auto number = ParseNumber<std::uint64_t>(inode, 10);
        if (!address || !owner || !number || !TakesLoopback(*address)) {
            continue;
        }
        found.push_back(
            {AddressText(family, *address), port, *owner, *owner == ::geteuid(), *number});
    }
    return true;
}

std::optional<std::string> ReadLink(const std::string& path) {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return std::nullopt;
    }
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

bool HoldsSocket(const std::string& process_folder, const std::string& link_text) {
    const std::unique_ptr<DIR, DirClose> descriptors(::opendir((process_folder + "/fd").c_str()));
    if (!descriptors) {
        return false;  // not ours to look into, or gone
    }
    while (const dirent* entry = ::readdir(descriptors.get())) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        if (ReadLink(process_folder + "/fd/" + entry->d_name) == link_text) {
            return true;
        }
    }
    return false;
}

std::string ProgramOf(const std::string& process_folder) {
    if (auto executable = ReadLink(process_folder + "/exe")) {
        return *executable;
    }
    std::ifstream comm(process_folder + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// True when a connection to the loopback address on `port` is refused at
// once. Anything else (accepted, or not answered at once, as by a listener
// whose queue is full) may be a listener.
bool LoopbackRefuses(int family, std::uint16_t port) {
    const UniqueFd socket(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) {
        return family == AF_INET6;  // no IPv6 here: nothing can listen on it
    }
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *v4;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        v6->sin6_addr = in6addr_loopback;
        length = sizeof *v6;
    }
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), length) == 0) {
        return false;
    }
    if (errno == ECONNREFUSED || errno == EADDRNOTAVAIL || errno == ENETUNREACH) {
        return true;
    }
    if (errno != EINPROGRESS) {
        return false;
    }
    pollfd done{socket.get(), POLLOUT, 0};
    if (::poll(&done, 1, 50) != 1) {
        return false;
    }
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
           error == ECONNREFUSED;
}

}  // namespace

std::optional<std::vector<ListeningSocket>> LoopbackListeners(std::uint16_t port) {
    std::vector<ListeningSocket> found;
    // Reading the tables is costly on some systems (several milliseconds of
    // kernel time each); a port that refuses both loopback connections at
    // once has no listener to look for.
    if (LoopbackRefuses(AF_INET, port) && LoopbackRefuses(AF_INET6, port)) {
        return found;
    }
    if (!ReadTable<4>("/proc/net/tcp", AF_INET, port, found)) {
        return std::nullopt;
    }
    ReadTable<16>("/proc/net/tcp6", AF_INET6, port, found);
    return found;
}

std::optional<SocketHolder> FindSocketHolder(std::uint64_t inode) {
    const std::unique_ptr<DIR, DirClose> proc(::opendir("/proc"));
    if (!proc) {
        return std::nullopt;
    }
    const std::string link_text = "socket:[" + std::to_string(inode) + "]";
    std::optional<SocketHolder> holder;
    while (const dirent* entry = ::readdir(proc.get())) {
        const auto pid = ParseNumber<pid_t>(entry->d_name, 10);
        if (!pid || *pid <= 0 || (holder && holder->pid < *pid)) {
            continue;
        }
        const std::string folder = "/proc/" + std::string(entry->d_name);
        if (HoldsSocket(folder, link_text)) {
            holder = SocketHolder{*pid, ProgramOf(folder)};
        }
    }
    return holder;
}

std::string AccountName(uid_t uid) {
    passwd entry{};
    passwd* result = nullptr;
    std::array<char, 4096> buffer{};
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == 0 &&
        result != nullptr && result->pw_name != nullptr) {
        return result->pw_name;
    }
    return std::to_string(uid);
}

}  // namespace lumbra::platform
