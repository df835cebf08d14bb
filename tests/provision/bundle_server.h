#pragma once
// A loopback server of runtime bundles for the installer's tests. It serves
// files by the last segment of the path asked for, so it answers both the
// object store's "/<bucket>/<key>" (without checking signatures: the store's
// own tests do that) and the download server's "/onlineinst/kr/<name>".
// The bytes can be paced, one small chunk at a time, so that a test can act
// while a download is still running.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumbra::test {

class BundleServer {
  public:
    BundleServer() {
        server_.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            const auto slash = request.path.rfind('/');
            const std::string name = request.path.substr(slash + 1);
            std::string file;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request.method + " " + name);
                const auto found = files_.find(name);
                if (found == files_.end()) {
                    response.status = 404;
                    return;
                }
                file = found->second;
            }
            auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
            in->seekg(0, std::ios::end);
            const auto size = static_cast<std::size_t>(in->tellg());
            response.set_content_provider(
                size, "application/octet-stream",
                [this, in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    const auto pace = std::chrono::milliseconds(pace_ms_.load());
                    const std::size_t chunk = pace.count() > 0
                                                  ? std::min<std::size_t>(length, kPacedChunk)
                                                  : std::min<std::size_t>(length, 1 << 20);
                    std::string bytes(chunk, '\0');
                    in->seekg(static_cast<std::streamoff>(offset));
                    in->read(bytes.data(), static_cast<std::streamsize>(chunk));
                    if (pace.count() > 0) {
                        std::this_thread::sleep_for(pace);
                    }
                    return !stopping_ && sink.write(bytes.data(), chunk);
                });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) {
            throw std::runtime_error("the bundle server could not bind");
        }
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~BundleServer() {
        stopping_ = true;
        server_.stop();
        thread_.join();
    }
    BundleServer(const BundleServer&) = delete;
    BundleServer& operator=(const BundleServer&) = delete;

    // Serves `file` under the name `name`.
    void Serve(const std::string& name, const std::string& file) {
        std::lock_guard lock(mutex_);
        files_[name] = file;
    }
    // Zero sends at full speed; otherwise one chunk of kPacedChunk bytes per
    // `ms` milliseconds.
    void SetPace(int ms) { pace_ms_ = ms; }

    // "GET plugin.7z", "HEAD Edge.7z", ... in the order they came.
    std::vector<std::string> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    static constexpr std::size_t kPacedChunk = 64 * 1024;

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::vector<std::string> requests_;
    std::atomic<int> pace_ms_{0};
    std::atomic<bool> stopping_{false};
};

}  // namespace lumbra::test
