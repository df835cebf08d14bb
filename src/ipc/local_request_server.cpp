/*
 * Serves one request per connection on a Unix stream socket through GLib's main loop. OnConnection
 * accepts each client and watches it with OnReadable, which gathers bytes until end of stream and
 * then passes the request and a one-shot Reply to the handler. State::reading holds a connection
 * only while it is being read; after that the Reply keeps it alive, so the handler may answer
 * later.
 */
#include "ipc/local_request_server.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/unique_fd.h"

namespace lumbra::ui {
namespace {

using platform::UniqueFd;

// A request larger than this is cut off there and handled as it is.
constexpr std::size_t kMaxRequestBytes = 16 * 1024 * 1024;

// One client; watch is 0 once reading has ended, and answered is set once a reply was written.
struct Connection {
    UniqueFd fd;
    std::string request;
    guint watch = 0;
    bool answered = false;
};

void WriteAll(int fd, const std::string& text) {
    // The client waits for the whole answer; it goes out in one go.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // MSG_NOSIGNAL keeps a send to a client that already closed from raising SIGPIPE; the first
    // failed send ends the write.
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

struct LocalRequestServer::State {
    std::string path;
    UniqueFd listener;
    guint watch = 0;
    Handler handler;
    std::set<std::shared_ptr<Connection>> reading;
};

namespace {

// Owned by one connection's GLib source; FreeReadContext deletes it when that source is removed.
struct ReadContext {
    LocalRequestServer::State* state;
    std::shared_ptr<Connection> connection;
};

void FreeReadContext(gpointer data) {
    delete static_cast<ReadContext*>(data);
}

gboolean OnReadable(gint fd, GIOCondition, gpointer data) {
    auto* context = static_cast<ReadContext*>(data);
    const std::shared_ptr<Connection> connection = context->connection;
    char buffer[16384];
    while (true) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Drained for now; the source stays and calls back when more arrives.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return G_SOURCE_CONTINUE;  // more to come
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n > 0) {
            connection->request.append(buffer, static_cast<std::size_t>(n));
            if (connection->request.size() < kMaxRequestBytes) {
                continue;
            }
            // Example: 16,769,000 bytes held plus a 16,384-byte read is 16,785,384, which is cut
            // to 16,777,216, and reading stops.
            connection->request.resize(kMaxRequestBytes);
        }
        break;  // end of the request (or a broken connection)
    }
    LocalRequestServer::State* state = context->state;
    // Zeroed because returning G_SOURCE_REMOVE removes this source, so the destructor must not
    // remove it again.
    connection->watch = 0;
    state->reading.erase(connection);
    LocalRequestServer::Reply reply = [connection](const std::string& answer) {
        // Only the first call writes; later calls do nothing.
        if (connection->answered) {
            return;
        }
        connection->answered = true;
        WriteAll(connection->fd.get(), answer);
        connection->fd.reset();
    };
    state->handler(connection->request, std::move(reply));
    return G_SOURCE_REMOVE;  // frees the context
}

gboolean OnConnection(gint fd, GIOCondition, gpointer data) {
    auto* state = static_cast<LocalRequestServer::State*>(data);
    UniqueFd client(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client) {
        return G_SOURCE_CONTINUE;
    }
    auto connection = std::make_shared<Connection>();
    connection->fd = std::move(client);
    state->reading.insert(connection);
    // The client is non-blocking, so OnReadable can read until EAGAIN; G_IO_HUP also wakes it for
    // a client that hung up.
    connection->watch = g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, connection->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
        OnReadable, new ReadContext{state, connection}, FreeReadContext);
    return G_SOURCE_CONTINUE;
}

}  // namespace

std::unique_ptr<LocalRequestServer> LocalRequestServer::Listen(const std::string& path,
                                                               Handler handler) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit in sun_path together with its terminating NUL.
    if (path.empty() || path.size() >= sizeof address.sun_path || !handler) {
        return nullptr;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());  // left by an earlier run
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const mode_t previous = ::umask(0077);  // owner-only from the start
    // umask is process-wide, so it is restored as soon as bind returns.
    const bool bound =
        fd && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(previous);
    if (!bound || ::listen(fd.get(), 8) != 0) {
        return nullptr;
    }
    auto state = std::make_shared<State>();
    state->path = path;
    state->listener = std::move(fd);
    state->handler = std::move(handler);
    // GLib gets a raw pointer to the State; the destructor removes this watch before the State can
    // be freed.
    state->watch = g_unix_fd_add(state->listener.get(), G_IO_IN, OnConnection, state.get());
    return std::unique_ptr<LocalRequestServer>(new LocalRequestServer(std::move(state)));
}

LocalRequestServer::~LocalRequestServer() {
    if (state_->watch != 0) {
        g_source_remove(state_->watch);
    }
    // Copied first: removing a watch frees its context, which holds an entry.
    const auto reading = state_->reading;
    // Connections already handed to the handler are not in reading and stay open until their Reply
    // runs or is dropped.
    for (const auto& connection : reading) {
        if (connection->watch != 0) {
            g_source_remove(connection->watch);
        }
    }
    ::unlink(state_->path.c_str());
}

}  // namespace lumbra::ui
