/*
 * Resolves each known folder to an absolute path from environment variables, the home folder and
 * the user-dirs.dirs file, trying sources in the order the header's table lists. AbsoluteEnv gates
 * every variable, so an unset or relative value falls through to the next source. Home serves the
 * Profile folder and every home-relative default; the Desktop lookup calls back into
 * KnownFolderPath for UserConfig, and Runtime calls it for Temp.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/known_folders.h"

namespace lumbra::platform {
namespace {

// Nothing for an unset, empty or relative value, as only a leading '/' passes. Trailing slashes
// are trimmed but a lone "/" is kept: "/tmp//" gives "/tmp", "/" stays "/".
std::optional<std::string> AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    std::string path(value);
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::optional<std::string> Home() {
    if (auto home = AbsoluteEnv("HOME")) {
        return home;
    }
    // Reached only when $HOME is unset or relative; a relative home entry in the password database
    // also yields nothing.
    if (const passwd* entry = ::getpwuid(::getuid());
        entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
        return std::string(entry->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::string> UnderHome(const char* relative) {
    auto home = Home();
    if (!home) {
        return std::nullopt;
    }
    return *home + "/" + relative;
}

// The desktop entry of user-dirs.dirs: XDG_DESKTOP_DIR="$HOME/Desktop".
std::optional<std::string> DesktopFromUserDirs() {
    auto config = KnownFolderPath(KnownFolder::UserConfig);
    auto home = Home();
    if (!config || !home) {
        return std::nullopt;
    }
    std::ifstream in(*config + "/user-dirs.dirs");
    std::string line;
    const std::string prefix = "XDG_DESKTOP_DIR=\"";
    while (std::getline(in, line)) {
        if (!line.starts_with(prefix) || !line.ends_with('"')) {
            continue;
        }
        // Strips the prefix and the closing quote, then replaces a leading "$HOME": "$HOME/Desk"
        // under home "/home/u" gives "/home/u/Desk". The first line whose value ends up absolute
        // wins, and relative ones are skipped.
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (value.starts_with("$HOME")) {
            value = *home + value.substr(5);
        }
        if (value.starts_with('/')) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> KnownFolderPath(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::UserAppData:
            if (auto path = AbsoluteEnv("XDG_DATA_HOME")) {
                return path;
            }
            return UnderHome(".local/share");
        case KnownFolder::CommonAppData:
            if (auto path = AbsoluteEnv("LUMBRA_COMMON_DATA_DIR")) {
                return path;
            }
            return std::string("/var/lib");
        case KnownFolder::Desktop:
            if (auto path = AbsoluteEnv("XDG_DESKTOP_DIR")) {
                return path;
            }
            if (auto path = DesktopFromUserDirs()) {
                return path;
            }
            return UnderHome("Desktop");
        case KnownFolder::Profile:
            return Home();
        case KnownFolder::Temp:
            if (auto path = AbsoluteEnv("TMPDIR")) {
                return path;
            }
            return std::string("/tmp");
        case KnownFolder::UserConfig:
            if (auto path = AbsoluteEnv("XDG_CONFIG_HOME")) {
                return path;
            }
            return UnderHome(".config");
        case KnownFolder::Runtime:
            if (auto path = AbsoluteEnv("XDG_RUNTIME_DIR")) {
                return path;
            }
            // Without $XDG_RUNTIME_DIR, Runtime is the Temp folder, so $TMPDIR applies to it too.
            return KnownFolderPath(KnownFolder::Temp);
    }
    return std::nullopt;
}

}  // namespace lumbra::platform
