#pragma once
// Test helpers: a private temporary folder removed afterwards, environment
// variables set for one test and restored, and small file helpers.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  private:
    std::string path_;
};

// Sets (or with nullopt, unsets) an environment variable until destroyed.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Points every per-user folder (home, XDG folders, temp) into `root`, so a
// test never touches the real home folder.
class IsolatedHome {
  public:
    explicit IsolatedHome(const std::string& root);

  private:
    std::vector<std::unique_ptr<ScopedEnv>> envs_;
};

void WriteFile(const std::string& path, std::string_view content);
std::string ReadFile(const std::string& path);

}  // namespace lumbra::test
