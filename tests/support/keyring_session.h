#pragma once
// A session bus of the test's own, with or without a real keyring on it,
// for the tests of secrets and of the desktop's proxy settings.
//
// The bus (dbus-daemon) listens on a socket in the given folder and starts
// no service on demand, so without the keyring nothing on it answers for
// secrets. With the keyring, gnome-keyring-daemon runs on it with its
// Secret Service, in a home folder of its own, and makes and unlocks its
// login keyring with a password it reads as a user's log-on would hand it
// over. Both are this process's children and end with the session.
//
// `secret-tool` looks into the keyring as the user would.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace lumbra::test {

class KeyringSession {
  public:
    KeyringSession(const std::string& folder, bool with_keyring) : folder_(folder) {
        namespace fs = std::filesystem;
        for (const char* sub : {"home/.local/share", "run"}) {
            fs::create_directories(folder_ + "/" + sub);
        }
        ::chmod((folder_ + "/run").c_str(), 0700);
        address_ = "unix:path=" + folder_ + "/bus";
        WriteFile(folder_ + "/bus.conf",
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                  "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig>\n  <type>session</type>\n  <listen>" +
                      address_ +
                      "</listen>\n  <auth>EXTERNAL</auth>\n"
                      "  <policy context=\"default\">\n"
                      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                      "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                      "  </policy>\n</busconfig>\n");
        bus_ = platform::StartProcess(
            "/usr/bin/dbus-daemon",
            {"--config-file=" + folder_ + "/bus.conf", "--nofork", "--nopidfile"});
        if (!bus_ || !WaitFor([&] { return fs::exists(folder_ + "/bus"); })) {
            return;
        }
        if (!with_keyring) {
            ready_ = true;
            return;
        }
        WriteFile(folder_ + "/password", "keyring-password-of-the-test");
        keyring_ = platform::StartProcess(
            "/bin/sh",
            {"-c",
             "exec gnome-keyring-daemon --foreground --unlock --components=secrets <\"$1\" "
             ">/dev/null 2>&1",
             "sh", folder_ + "/password"},
            platform::ProcessOptions{.working_folder = {}, .environment = ToolEnvironment()});
        ready_ = keyring_ && WaitFor([&] {
                     return Run("gdbus call --session --dest org.freedesktop.DBus --object-path "
                                "/ --method org.freedesktop.DBus.NameHasOwner "
                                "org.freedesktop.secrets")
                                .find("true") != std::string::npos;
                 });
    }

    ~KeyringSession() {
        for (const auto& child : {keyring_, bus_}) {
            if (child) {
                ::kill(*child, SIGTERM);
                if (!platform::WaitProcess(*child, 5000)) {
                    ::kill(*child, SIGKILL);
                    platform::WaitProcess(*child, 5000);
                }
            }
        }
    }

    KeyringSession(const KeyringSession&) = delete;
    KeyringSession& operator=(const KeyringSession&) = delete;

    bool ready() const { return ready_; }
    // DBUS_SESSION_BUS_ADDRESS for the programs of the test.
    const std::string& address() const { return address_; }

    // What `secret-tool search --all` shows for the attributes ("product
    // LumbraKestrune"): empty when no item matches.
    std::string Search(const std::string& attributes) const {
        return Run("secret-tool search --all " + attributes + " 2>&1");
    }
    std::string Lookup(const std::string& attributes) const {
        return Run("secret-tool lookup " + attributes);
    }

    // Locks the login keyring, as a screen lock or a time-out would. The
    // test's session has no prompter, so an unlock it asks for is declined.
    bool LockKeyring() const {
        return Run("gdbus call --session --dest org.freedesktop.secrets --object-path "
                   "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock "
                   "\"['/org/freedesktop/secrets/collection/login']\"")
                   .find("collection/login") != std::string::npos;
    }

    // The environment of a program on this session's bus, and a command
    // run with it (its standard output).
    std::vector<std::string> ToolEnvironment() const {
        return {"DBUS_SESSION_BUS_ADDRESS=" + address_, "HOME=" + folder_ + "/home",
                "XDG_DATA_HOME=" + folder_ + "/home/.local/share",
                "XDG_RUNTIME_DIR=" + folder_ + "/run", "PATH=/usr/bin:/bin"};
    }

    // A command with this session's bus; its output.
    std::string Run(const std::string& command) const {
        std::string line = "env -i";
        for (const std::string& entry : ToolEnvironment()) {
            line += " '" + entry + "'";
        }
        line += " " + command;
        std::string output;
        if (FILE* pipe = ::popen(line.c_str(), "r")) {
            std::array<char, 4096> buffer{};
            std::size_t got = 0;
            while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
                output.append(buffer.data(), got);
            }
            ::pclose(pipe);
        }
        return output;
    }

  private:
    template <typename Condition>
    static bool WaitFor(Condition done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    std::string folder_;
    std::string address_;
    std::optional<pid_t> bus_;
    std::optional<pid_t> keyring_;
    bool ready_ = false;
};

}  // namespace lumbra::test
