#pragma once
// File-system queries and folder creation used across the product.

#include <string>

namespace lumbra::platform {

// Pauses file-system redirection for its lifetime. The design switches off the
// 32-bit-on-64-bit folder redirection around existence tests; a native Linux
// build has none, so pausing always succeeds. Kept as a seam so the callers'
// contract ("the test fails when redirection cannot be paused") stays visible.
class ScopedRedirectionPause {
  public:
    explicit ScopedRedirectionPause(bool wanted) : wanted_(wanted) {}
    ScopedRedirectionPause(const ScopedRedirectionPause&) = delete;
    ScopedRedirectionPause& operator=(const ScopedRedirectionPause&) = delete;
    bool ok() const { return true; }

  private:
    [[maybe_unused]] bool wanted_;
};

// True when something exists at the path (file, folder or other).
bool PathExists(const std::string& path);

// True when the path's attributes can be read. The design also counted a file
// held open without sharing as existing; files here cannot be held that way,
// so this is the same test as PathExists without following a final symlink.
bool PathAttributesReadable(const std::string& path);

// Creates the folder and all missing parents; an existing folder is success.
bool CreateFolders(const std::string& path, unsigned mode = 0755);

// The absolute path of the running program file.
std::string RunningProgramFile();

}  // namespace lumbra::platform
