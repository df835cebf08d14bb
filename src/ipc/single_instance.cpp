#include "ipc/single_instance.h"

#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_system.h"
#include "platform/known_folders.h"
#include "platform/unique_fd.h"
#include "ui/window_registry.h"

namespace lumbra::ui {
namespace {

using platform::UniqueFd;

constexpr int kReplyTimeoutMs = 3000;
constexpr int kRequestTimeoutMs = 1000;

bool FillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// True when the process at the other end of the connection runs as our user.
bool PeerIsOurUser(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
           length == sizeof peer && peer.uid == ::geteuid();
}

// A connection to the listener at `path`, only when that listener is ours.
UniqueFd ConnectToOurInstance(const std::string& path) {
    sockaddr_un address{};
    if (path.empty() || !FillAddress(path, address)) {
        return UniqueFd();
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !PeerIsOurUser(fd.get())) {
        return UniqueFd();
    }
    return fd;
}

// A folder that only `user` can change: no other user can put a socket of
// their own in it, or replace ours.
bool IsPrivateFolder(const std::string& path, uid_t user) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == user &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string ChannelFolder() {
    const uid_t user = ::geteuid();
    if (const auto runtime = platform::KnownFolderPath(platform::KnownFolder::Runtime);
        runtime && IsPrivateFolder(*runtime, user)) {
        return *runtime;
    }
    // Without a runtime folder of our own, a folder of this user's in the
    // temporary folder. Its name can be guessed, so another user may have
    // made it first: it is used only when it is ours and private.
    const auto temp = platform::KnownFolderPath(platform::KnownFolder::Temp);
    std::string folder = (temp ? *temp : std::string("/tmp")) + "/lumbra-" + std::to_string(user);
    if ((::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) && IsPrivateFolder(folder, user)) {
        return folder;
    }
    // Taken by someone else: without a channel every start would open a
    // window of its own, so the guard moves into the user's configuration
    // folder, which nobody else can make first.
    const auto config = platform::KnownFolderPath(platform::KnownFolder::UserConfig);
    if (!config) {
        return {};
    }
    const std::string own = *config + "/LumbraKestrune/run";
    platform::CreateFolders(own, 0700);
    return IsPrivateFolder(own, user) ? own : std::string();
}

// Reads until end of stream, `limit` bytes or the time-out.
std::string ReadBounded(int fd, std::size_t limit, int timeout_ms) {
    std::string out;
    char buffer[128];
    while (out.size() < limit) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, timeout_ms) <= 0) {
            break;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

const char* CommandWord(InstanceCommand command) {
    switch (command) {
        case InstanceCommand::Show:
            return "show";
        case InstanceCommand::Restore:
            return "restore";
        case InstanceCommand::Close:
            return "close";
        case InstanceCommand::Relaunch:
            return "relaunch";
    }
    return "";
}

}  // namespace

std::string InstanceSocketPath(std::string_view class_name) {
    const std::string folder = ChannelFolder();
    if (folder.empty()) {
        return {};
    }
    return folder + "/lumbra-" + std::string(class_name) + ".sock";
}

bool SendToRunningInstance(std::string_view class_name,
                           std::initializer_list<InstanceCommand> commands) {
    const UniqueFd fd = ConnectToOurInstance(InstanceSocketPath(class_name));
    if (!fd) {
        return false;
    }
    std::string request;
    for (const InstanceCommand command : commands) {
        request += CommandWord(command);
        request += '\n';
    }
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) {
        return false;
    }
    ::shutdown(fd.get(), SHUT_WR);
    ReadBounded(fd.get(), 16, kReplyTimeoutMs);  // "ok" once the commands ran
    return true;
}

std::unique_ptr<InstanceListener> InstanceListener::Listen(std::string class_name,
                                                           std::function<void()> relaunch) {
    const std::string path = InstanceSocketPath(class_name);
    if (path.empty()) {
        return nullptr;
    }
    if (ConnectToOurInstance(path)) {
        return nullptr;  // another instance already answers for this class
    }
    ::unlink(path.c_str());  // a socket left by an instance that crashed
    sockaddr_un address{};
    if (!FillAddress(path, address)) {
        return nullptr;
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const mode_t previous = ::umask(0077);  // owner-only from the start
    const bool bound =
        fd && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(previous);
    if (!bound || ::listen(fd.get(), 4) != 0) {
        return nullptr;
    }
    return std::make_unique<InstanceListener>(Key(), std::move(class_name), path, fd.release(),
                                              std::move(relaunch));
}

InstanceListener::InstanceListener(Key, std::string class_name, std::string path, int fd,
                                   std::function<void()> relaunch)
    : class_name_(std::move(class_name)),
      relaunch_(std::move(relaunch)),
      path_(std::move(path)),
      fd_(fd) {
    source_ = g_unix_fd_add(
        fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&InstanceListener::OnConnection), this);
}

InstanceListener::~InstanceListener() {
    if (source_ != 0) {
        g_source_remove(source_);
    }
    ::close(fd_);
    ::unlink(path_.c_str());
}

int InstanceListener::OnConnection(int fd, unsigned, void* data) {
    auto* self = static_cast<InstanceListener*>(data);
    const UniqueFd client(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) {
        return G_SOURCE_CONTINUE;
    }
    if (!PeerIsOurUser(client.get())) {
        return G_SOURCE_CONTINUE;  // only the same user may steer our window
    }
    const std::string request = ReadBounded(client.get(), 256, kRequestTimeoutMs);
    const WindowHandle window = FindWindow(self->class_name_);
    std::size_t start = 0;
    while (start < request.size()) {
        const auto end = request.find('\n', start);
        const std::string word =
            request.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (word == "show") {
            ShowWindow(window, ShowCommand::Show);
        } else if (word == "restore") {
            ShowWindow(window, ShowCommand::Restore);
        } else if (word == "close") {
            PostMessage(window, WM_CLOSE);
        } else if (word == "relaunch" && self->relaunch_) {
            self->relaunch_();
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    ::send(client.get(), "ok\n", 3, MSG_NOSIGNAL);
    return G_SOURCE_CONTINUE;
}

}  // namespace lumbra::ui
