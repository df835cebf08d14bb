#pragma once
// A loopback peer run with Node.js as a child of the test: one of the
// servers service's peers and roles (server/peers/*.js, server/main.js) or a
// test-only peer of tests/fixtures/peers. The peer binds 127.0.0.1 on a port
// of its own choosing and says which; it ends when its standard input
// closes, which happens when this object goes away or the test process
// dies, and at the latest when its lifetime runs out. Only this child's own
// pid is ever signalled.
//
// Header-only, because it serves more than one test binary and the benchmark.
// Users define SOURCE_ROOT (the repository root).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace lumbra::test {

class LoopbackPeer {
  public:
    static constexpr int kStartTimeoutMs = 15000;
    static constexpr int kStopTimeoutMs = 5000;
    static constexpr int kLifetimeSeconds = 600;

    // Starts `node <script> <arguments> --lifetime ...` and waits until it
    // reports its port. `script` is relative to the repository root, or a
    // bare file name of tests/fixtures/peers. Throws when the peer does not
    // start.
    LoopbackPeer(const std::string& script, const std::vector<std::string>& arguments) {
        const bool bare = script.find('/') == std::string::npos;
        const std::string path =
            bare ? SOURCE_ROOT "/tests/fixtures/peers/" + script : SOURCE_ROOT "/" + script;
        if (script.starts_with("server/") &&
            !std::filesystem::exists(SOURCE_ROOT "/server/node_modules")) {
            throw std::runtime_error("the server's npm packages are missing: run ./dev deps");
        }
        int to_child[2];
        int from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        if (::pipe2(from_child, O_CLOEXEC) != 0) {
            ::close(to_child[0]);
            ::close(to_child[1]);
            throw std::runtime_error("pipe failed");
        }
        std::vector<std::string> argv_text = {"node", path};
        argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
        argv_text.push_back("--lifetime");
        argv_text.push_back(std::to_string(kLifetimeSeconds));
        std::vector<char*> argv;
        for (std::string& text : argv_text) {
            argv.push_back(text.data());
        }
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        const int spawned = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        stdin_ = to_child[1];
        stdout_ = from_child[0];
        if (spawned != 0) {
            pid_ = -1;
            Close();
            throw std::runtime_error("node could not be started");
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
        while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
            if (!ReadAvailable(100)) {
                break;  // the peer ended before it listened
            }
            for (const std::string& line : lines_) {
                if (line.rfind("listening ", 0) == 0) {
                    port_ = std::stoi(line.substr(10));
                }
            }
        }
        if (port_ == 0) {
            Close();
            throw std::runtime_error("peer " + script + " did not start");
        }
        lines_.clear();
    }

    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;
    ~LoopbackPeer() { Close(); }

    int port() const { return port_; }
    std::string Url(std::string_view path = "") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    // The lines the peer reported after its port line, as far as they
    // arrived within `wait_ms`.
    std::vector<std::string> Lines(int wait_ms = 200) {
        ReadAvailable(wait_ms);
        return lines_;
    }

    // True once a reported line contains `text`; waits at most `timeout_ms`.
    bool WaitForLine(std::string_view text, int timeout_ms = 5000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            for (const std::string& line : lines_) {
                if (line.find(text) != std::string::npos) {
                    return true;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline || !ReadAvailable(50)) {
                return false;
            }
        }
    }

  private:
    // Reads what the peer printed within `wait_ms`; false once it closed its output.
    bool ReadAvailable(int wait_ms) {
        if (stdout_ < 0) {
            return false;
        }
        pollfd readable{stdout_, POLLIN, 0};
        while (::poll(&readable, 1, wait_ms) == 1) {
            char chunk[4096];
            const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
            if (n <= 0) {
                return false;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
            for (auto end = buffer_.find('\n'); end != std::string::npos;
                 end = buffer_.find('\n')) {
                lines_.push_back(buffer_.substr(0, end));
                buffer_.erase(0, end + 1);
            }
            wait_ms = 0;  // take what is there, then return
        }
        return true;
    }

    void Close() {
        if (stdin_ >= 0) {
            ::close(stdin_);
            stdin_ = -1;
        }
        if (pid_ > 0) {
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
            while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    ::kill(pid_, SIGKILL);  // our own unreaped child: the pid is still its own
                    ::waitpid(pid_, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            pid_ = -1;
        }
        if (stdout_ >= 0) {
            ::close(stdout_);
            stdout_ = -1;
        }
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int port_ = 0;
    std::string buffer_;
    std::vector<std::string> lines_;
};

}  // namespace lumbra::test
