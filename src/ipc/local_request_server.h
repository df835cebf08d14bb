#pragma once
// A small request server on a Unix socket, served on the UI thread: a client
// connects, writes its request and shuts its writing side down; the handler
// answers (at once or later) and the connection closes. The socket file is
// owner-only. For tools and tests that drive a running program from outside.

#include <functional>
#include <memory>
#include <string>

namespace lumbra::ui {

class LocalRequestServer {
  public:
    using Reply = std::function<void(const std::string& answer)>;
    // Runs on the UI thread; `reply` may be called later, once.
    using Handler = std::function<void(const std::string& request, Reply reply)>;

    // Listens at `path`, replacing a socket file left there. Nothing when the
    // socket cannot be made.
    static std::unique_ptr<LocalRequestServer> Listen(const std::string& path, Handler handler);
    ~LocalRequestServer();
    LocalRequestServer(const LocalRequestServer&) = delete;
    LocalRequestServer& operator=(const LocalRequestServer&) = delete;

    struct State;  // the listener and its open connections (internal)

  private:
    explicit LocalRequestServer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace lumbra::ui
