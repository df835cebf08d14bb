#pragma once
// One running instance per main window class, across processes. The running
// program listens on a Unix socket named after its window class in a folder
// only its user can write to; a second start connects and asks it to show or
// restore its window (or, for the uninstaller, to close it).
//
// Both ends check who is at the other end: the listener obeys only processes
// of its own user, and a second start believes only a listener of its own
// user. Otherwise another local user could steer our window, or could answer
// in our place and make every start of the program end at once.

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace lumbra::ui {

enum class InstanceCommand {
    Show,      // show a hidden window and bring it to the front
    Restore,   // bring it to the front, restoring it when minimised
    Close,     // post WM_CLOSE to it
    Relaunch,  // start again, as the program's own language switch does
};

// "<folder>/lumbra-<class>.sock", where the folder is the session's runtime
// folder ($XDG_RUNTIME_DIR), or else "lumbra-<user id>" in the temporary
// folder, created owner-only. The folder must be a real folder of this user
// that nobody else can write to; empty when there is no such folder, and
// then there is no channel (every start runs on its own).
std::string InstanceSocketPath(std::string_view class_name);

// True when an instance answers for the class; it has then carried out the
// commands. False when none runs.
bool SendToRunningInstance(std::string_view class_name,
                           std::initializer_list<InstanceCommand> commands);

// While alive, answers commands for the window of `class_name` on the UI
// thread; "relaunch" runs `relaunch` (nothing without one). Fails (empty)
// when the socket cannot be created.
class InstanceListener {
  public:
    static std::unique_ptr<InstanceListener> Listen(std::string class_name,
                                                    std::function<void()> relaunch = {});
    ~InstanceListener();
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

    struct Key {
        explicit Key() = default;
    };
    InstanceListener(Key, std::string class_name, std::string path, int fd,
                     std::function<void()> relaunch);

  private:
    static int OnConnection(int fd, unsigned condition, void* data);
    std::string class_name_;
    std::function<void()> relaunch_;
    std::string path_;
    int fd_;
    unsigned source_ = 0;
};

}  // namespace lumbra::ui
