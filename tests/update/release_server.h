#pragma once
// A loopback update server for the update tests: it serves the files of a
// release folder by their path (as the servers service's update role does)
// and records what was asked for. A file's bytes can be paced, one small
// chunk at a time, so a test can act while a download still runs.

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumbra::test {

class ReleaseServer {
  public:
    static constexpr std::size_t kPacedChunk = 16 * 1024;

    explicit ReleaseServer(std::string folder) : folder_(std::move(folder)) {
        server_.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            Record("GET " + request.path);
            const std::filesystem::path file = folder_ + request.path;
            std::error_code error;
            if (request.path.find("..") != std::string::npos ||
                !std::filesystem::is_regular_file(file, error)) {
                response.status = 404;
                return;
            }
            auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
            const auto size = static_cast<std::size_t>(std::filesystem::file_size(file, error));
            response.set_content_provider(
                size, "application/octet-stream",
                [this, in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    const int pace = pace_ms_.load();
                    const std::size_t chunk =
                        std::min<std::size_t>(length, pace > 0 ? kPacedChunk : 1 << 20);
                    std::string bytes(chunk, '\0');
                    in->seekg(static_cast<std::streamoff>(offset));
                    in->read(bytes.data(), static_cast<std::streamsize>(chunk));
                    if (pace > 0) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(pace));
                    }
                    return !stopping_ && sink.write(bytes.data(), chunk);
                });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) {
            throw std::runtime_error("the release server could not bind");
        }
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~ReleaseServer() {
        stopping_ = true;
        server_.stop();
        thread_.join();
    }
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    // Zero sends at full speed; otherwise one chunk per `ms` milliseconds.
    void SetPace(int ms) { pace_ms_ = ms; }

    // "GET /kr/update/newversion.htm", ... in the order they came.
    std::vector<std::string> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int CountOf(const std::string& request) {
        const auto all = Requests();
        return static_cast<int>(std::count(all.begin(), all.end(), request));
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    void Record(std::string request) {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }

    std::string folder_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::atomic<int> pace_ms_{0};
    std::atomic<bool> stopping_{false};
};

}  // namespace lumbra::test
