#pragma once
// Real proxies from the system's packages, started by the tests on
// 127.0.0.1: tinyproxy (plain forwarding and CONNECT), squid with a basic
// login, and mitmproxy (TLS interception with a certificate authority of its
// own). Each sees a hosts file of its own in which kStoreHost and
// kProviderHost are this machine, so a request for either name succeeds
// only through the proxy,
// while loopback addresses, which never go through a proxy, stay direct.
// Only the proxy's own process is ever signalled.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/net_test_support.h"

namespace lumbra::test {

inline constexpr char kStoreHost[] = "store.lumbra.test";
inline constexpr char kProviderHost[] = "provider.lumbra.test";
inline constexpr char kSquidUser[] = "proxy user";
inline constexpr char kSquidPassword[] = "pw 7/x:y";

// Whether this machine lets a test make a user and mount namespace, which
// tinyproxy and mitmproxy need for their own hosts file.
inline bool PrivateHostsPermitted() {
    const auto child = platform::StartProcess(
        "/bin/sh", {"-c", "exec unshare --user --map-root-user --mount true >/dev/null 2>&1"});
    return child && platform::WaitProcess(*child, 30000) == 0;
}

class RealProxy {
  public:
    enum class Kind { Tinyproxy, Squid, Mitmproxy };
    static constexpr int kStartTimeoutMs = 30000;

    // `folder` holds the proxy's files; it must outlive the proxy.
    RealProxy(Kind kind, const std::string& folder) : folder_(folder) {
        port_ = UnusedLoopbackPort();
        Write(folder + "/hosts", std::string("127.0.0.1 localhost\n127.0.0.1 ") + kStoreHost + " " +
                                     kProviderHost + "\n");
        const std::string log = folder + "/proxy.log";
        std::vector<std::string> command;
        switch (kind) {
            case Kind::Tinyproxy:
                Write(folder + "/tinyproxy.conf", "Port " + std::to_string(port_) +
                                                      "\nListen 127.0.0.1\nTimeout 60\n"
                                                      "MaxClients 20\nLogLevel Info\n");
                command = InPrivateHosts({"tinyproxy", "-d", "-c", folder + "/tinyproxy.conf"});
                break;
            case Kind::Squid:
                command = {"squid", "-N", "-f", SquidConfig()};
                break;
            case Kind::Mitmproxy:
                command = InPrivateHosts({"mitmdump", "--listen-host", "127.0.0.1", "--listen-port",
                                          std::to_string(port_), "--set",
                                          "confdir=" + folder + "/mitmproxy", "--ssl-insecure"});
                break;
        }
        std::vector<std::string> arguments = {"-c", "exec \"$@\" >\"$0\" 2>&1", log};
        arguments.insert(arguments.end(), command.begin(), command.end());
        const auto child = platform::StartProcess("/bin/sh", arguments);
        if (!child) {
            throw std::runtime_error("the proxy could not be started");
        }
        pid_ = *child;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
        while (!Accepts(port_)) {
            if (std::chrono::steady_clock::now() > deadline ||
                platform::WaitProcess(pid_, 0).has_value()) {
                Stop();
                throw std::runtime_error("the proxy did not start; see " + log);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~RealProxy() { Stop(); }
    RealProxy(const RealProxy&) = delete;
    RealProxy& operator=(const RealProxy&) = delete;

    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    // mitmproxy's certificate authority, which it writes at its first start.
    std::string AuthorityFile() const { return folder_ + "/mitmproxy/mitmproxy-ca-cert.pem"; }

  private:
    // A mount namespace of its own with the proxy's hosts file in place of
    // the system's.
    std::vector<std::string> InPrivateHosts(const std::vector<std::string>& command) const {
        std::vector<std::string> wrapped = {"unshare",
                                            "--user",
                                            "--map-root-user",
                                            "--mount",
                                            "/bin/sh",
                                            "-c",
                                            "mount --bind \"$0\" /etc/hosts && exec \"$@\"",
                                            folder_ + "/hosts"};
        wrapped.insert(wrapped.end(), command.begin(), command.end());
        return wrapped;
    }

    // Squid reads names from a hosts file of its choosing, so it needs no
    // namespace; started as root it runs as its own user, which must be
    // able to read its files and write its log folder.
    std::string SquidConfig() const {
        const std::string state = folder_ + "/squid";
        std::filesystem::create_directories(state);
        // The test's own folder and this one (its child) become readable.
        ::chmod(std::filesystem::path(folder_).parent_path().c_str(), 0755);
        ::chmod(folder_.c_str(), 0755);
        ::chmod(state.c_str(), 0777);
        const std::string passwords = folder_ + "/passwords";
        Write(passwords, std::string(kSquidUser) + ":" + Md5Crypt(kSquidPassword) + "\n");
        const std::string config = folder_ + "/squid.conf";
        Write(config, "http_port 127.0.0.1:" + std::to_string(port_) + "\npid_filename " + state +
                          "/squid.pid\ncache_log " + state + "/cache.log\naccess_log " + state +
                          "/access.log\ncache deny all\ncache_mem 8 MB\nhosts_file " + folder_ +
                          "/hosts\ndns_nameservers 127.0.0.1\n"
                          "auth_param basic program /usr/lib/squid/basic_ncsa_auth " +
                          passwords +
                          "\nauth_param basic realm lumbra\nacl login proxy_auth REQUIRED\n"
                          "http_access allow login\nhttp_access deny all\n"
                          "shutdown_lifetime 0 seconds\n");
        return config;
    }

    static std::string Md5Crypt(const std::string& password) {
        const std::string out =
            std::filesystem::temp_directory_path() / ("lumbra-crypt-" + std::to_string(::getpid()));
        const auto child = platform::StartProcess(
            "/bin/sh", {"-c", "openssl passwd -1 \"$1\" >\"$0\"", out, password});
        if (!child || platform::WaitProcess(*child, 30000) != 0) {
            throw std::runtime_error("openssl passwd failed");
        }
        std::ifstream in(out);
        std::string hash;
        std::getline(in, hash);
        std::filesystem::remove(out);
        return hash;
    }

    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        ::chmod(path.c_str(), 0644);
    }

    static bool Accepts(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    void Stop() {
        if (pid_ <= 0) {
            return;
        }
        ::kill(pid_, SIGTERM);
        if (!platform::WaitProcess(pid_, 10000)) {
            ::kill(pid_, SIGKILL);
            platform::WaitProcess(pid_, 10000);
        }
        pid_ = -1;
    }

    std::string folder_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace lumbra::test
