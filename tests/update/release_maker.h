#pragma once
// Releases for the update tests, made by the release script the product
// uses (tools/release/make_release.mjs) from a program folder of the build,
// signed with the test key, and the setup program run as the user runs it.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ini_file.h"
#include "platform/process.h"
#include "platform/program_version.h"
#include "signing_key.h"

namespace lumbra::test {

inline constexpr char kSetupRelativePath[] = "kr/update/LumbraKestruneSetup.exe";
inline constexpr int kReleaseTimeoutMs = 60000;

// Runs a program to its end (bounded); its exit code, or -1 when it did not
// start or end in time.
inline int RunToEnd(const std::string& program, const std::vector<std::string>& arguments,
                    int timeout_ms = kReleaseTimeoutMs) {
    const auto child = platform::StartProcess(program, arguments);
    if (!child) {
        return -1;
    }
    const auto code = platform::WaitProcess(*child, timeout_ms);
    return code ? *code : -1;
}

// Run by root, the setup program writes to root's own places: its log to
// /var/log and a per-user installation's launcher to root's home. A test
// run as root runs each setup (and each program that starts one) in a
// private mount namespace in which folders of the test stand in for both,
// so nothing outside the test's folder changes. Run by another user,
// programs run as they are.
class SetupSandbox {
  public:
    explicit SetupSandbox(const std::string& folder)
        : var_log_(folder + "/var-log"), root_home_(folder + "/root-home") {
        std::filesystem::create_directories(var_log_);
        std::filesystem::create_directories(root_home_);
    }

    static bool AsRoot() { return ::geteuid() == 0; }

    // `program` and `arguments` as they are to be started.
    std::pair<std::string, std::vector<std::string>> Wrap(
        const std::string& program, const std::vector<std::string>& arguments) const {
        if (!AsRoot()) {
            return {program, arguments};
        }
        const passwd* root = ::getpwuid(0);
        std::vector<std::string> wrapped = {
            "--mount",
            "--propagation",
            "private",
            "/bin/sh",
            "-c",
            R"(mount --bind "$1" /var/log && mount --bind "$2" "$3" && shift 3 && exec "$@")",
            "sh",
            var_log_,
            root_home_,
            root != nullptr && root->pw_dir != nullptr ? root->pw_dir : "/root",
            program};
        wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
        return {"/usr/bin/unshare", wrapped};
    }

    std::optional<pid_t> Start(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const platform::ProcessOptions& options = {}) const {
        const auto [wrapped, wrapped_arguments] = Wrap(program, arguments);
        return platform::StartProcess(wrapped, wrapped_arguments, options);
    }

    int Run(const std::string& program, const std::vector<std::string>& arguments,
            int timeout_ms = kReleaseTimeoutMs) const {
        const auto child = Start(program, arguments);
        if (!child) {
            return -1;
        }
        const auto code = platform::WaitProcess(*child, timeout_ms);
        return code ? *code : -1;
    }

    // Where the setup writes a per-user launcher: under `data_home` (the
    // caller's XDG data folder), or as root in root's home.
    std::string LauncherFolder(const std::string& data_home) const {
        return (AsRoot() ? root_home_ + "/.local/share" : data_home) + "/applications";
    }
    // The setup's log: under `state_home` (the caller's XDG state folder),
    // or as root in /var/log.
    std::string Log(const std::string& state_home) const {
        return (AsRoot() ? var_log_ : state_home) + "/LumbraKestrune/setup.log";
    }
    // What stands in for /var/log and root's home.
    const std::string& var_log() const { return var_log_; }
    const std::string& root_home() const { return root_home_; }

  private:
    std::string var_log_;
    std::string root_home_;
};

// A program folder made of the build's files (linked; the release script
// copies what the links name), with a deployment.ini of its own that trusts
// the test key. `full` takes everything the build's folder has, so the
// programs can really run; otherwise only what the setup program needs.
inline void MakeProgramFolder(const std::string& folder, bool full) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    const std::vector<std::string> minimal = {"Corvane", "installhelper", "icons"};
    for (const auto& entry : fs::directory_iterator(DIST_DIR)) {
        const std::string name = entry.path().filename().string();
        const bool wanted =
            full || std::find(minimal.begin(), minimal.end(), name) != minimal.end();
        if (wanted && name != "deployment.ini") {
            fs::create_symlink(entry.path(), folder + "/" + name);
        }
    }
    fs::copy_file(DIST_DIR "/deployment.ini", folder + "/deployment.ini");
    platform::ini::WriteText(folder + "/deployment.ini", "Secrets", "UpdatePublicKey",
                             SigningKey::Fixture().PublicKeyBase64());
}

// Makes a release of `program_folder` in `out`, stamped with `version` when
// given; true when the script succeeded.
inline bool MakeRelease(const std::string& program_folder, const std::string& out,
                        const std::optional<std::string>& version = std::nullopt,
                        const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments = {SOURCE_ROOT "/tools/release/make_release.mjs",
                                          "--dist",
                                          program_folder,
                                          "--out",
                                          out,
                                          "--key",
                                          SOURCE_ROOT "/tests/fixtures/update_signing_key.pem"};
    if (version) {
        arguments.insert(arguments.end(), {"--version", *version});
    }
    arguments.insert(arguments.end(), more.begin(), more.end());
    const auto node = std::string("/usr/bin/env");
    arguments.insert(arguments.begin(), "node");
    return RunToEnd(node, arguments) == 0;
}

// The version stamped into a program file, "a.b.c.d"; empty without one.
inline std::string StampedVersion(const std::string& program) {
    const auto version = platform::ReadFileVersion(program);
    if (!version) {
        return {};
    }
    return std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
           std::to_string(version->build) + "." + std::to_string(version->revision);
}

}  // namespace lumbra::test
