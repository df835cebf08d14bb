#pragma once
// Releases for the update tests, made by the release script the product
// uses (tools/release/make_release.mjs) from a program folder of the build,
// signed with the test key, and the setup program run as the user runs it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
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
