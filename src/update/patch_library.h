#pragma once
// The patch library: a shared object the update server publishes between
// releases. Once its download has verified it is loaded into Corvane and
// stays loaded until the program ends; what it does is its own business.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumbra::update {

class LoadedLibraries {
  public:
    LoadedLibraries() = default;
    LoadedLibraries(const LoadedLibraries&) = delete;
    LoadedLibraries& operator=(const LoadedLibraries&) = delete;

    // Loads the library at `path` (dlopen, symbols kept to itself). False
    // when it cannot be loaded; the reason goes to the log.
    bool Load(const std::string& path);

  private:
    struct Close {
        void operator()(void* handle) const;
    };
    std::mutex mutex_;
    std::vector<std::unique_ptr<void, Close>> handles_;
};

}  // namespace lumbra::update
