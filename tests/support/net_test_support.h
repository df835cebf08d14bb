#pragma once
// Small helpers of the network tests: a loopback port nobody listens on, the
// files of a folder, the test pattern of the peers, and file permissions.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace lumbra::test {

// A port on 127.0.0.1 that was free a moment ago; connecting to it is refused.
inline int UnusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// The names in a folder, sorted.
inline std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The peers' byte pattern: byte i is i % 251.
inline std::string PatternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i % 251);
    }
    return bytes;
}

inline unsigned PermissionBits(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Writes cert.pem and key.pem, a self-signed certificate for 127.0.0.1 (and
// for `host` when one is named), into the folder with the openssl command.
// True when both were made.
inline bool MakeSelfSignedCertificate(const std::string& folder, const std::string& host = {}) {
    const auto child = platform::StartProcess(
        "/usr/bin/openssl",
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", folder + "/key.pem", "-out", folder + "/cert.pem", "-days", "2", "-subj",
         "/CN=" + (host.empty() ? std::string("127.0.0.1") : host), "-addext",
         "subjectAltName=" + (host.empty() ? std::string() : "DNS:" + host + ",") +
             "IP:127.0.0.1"});
    if (!child) {
        return false;
    }
    const auto code = platform::WaitProcess(*child, 30000);
    return code == 0 && std::filesystem::exists(folder + "/cert.pem") &&
           std::filesystem::exists(folder + "/key.pem");
}

}  // namespace lumbra::test
