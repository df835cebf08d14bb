/*
 * Gives tests a uniquely named folder under the system's temporary folder that is deleted with its
 * object, environment variables that return to their earlier state when their object ends, and
 * whole-file reads and writes.
 */
#include "support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace lumbra::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumbra-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place, so afterwards pattern holds the name of
    // the created folder.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // Errors are swallowed so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is copied before setenv, which may replace the string getenv pointed to; a
    // variable that was set to empty is restored as empty, not unset.
    if (const char* old = std::getenv(name_.c_str())) {
        previous_ = old;
    }
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

IsolatedHome::IsolatedHome(const std::string& root) {
    const auto set = [&](const char* name, const std::string& sub) {
        std::filesystem::create_directories(root + "/" + sub);
        envs_.push_back(std::make_unique<ScopedEnv>(name, root + "/" + sub));
    };
    set("HOME", "home");
    set("XDG_DATA_HOME", "home/.local/share");
    set("XDG_CONFIG_HOME", "home/.config");
    set("XDG_DESKTOP_DIR", "home/Desktop");
    set("XDG_RUNTIME_DIR", "run");
    set("LUMBRA_COMMON_DATA_DIR", "common");
}

void WriteFile(const std::string& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened inserts nothing, so the result is an empty string.
    out << in.rdbuf();
    return out.str();
}

}  // namespace lumbra::test
