/*
 * Finds a private runtime's engine entry by joining the folder with the engine library's name,
 * checking that a regular file is there, then loading it with dlopen and resolving kEngineEntry.
 * Each resolved entry is cached by its full path in a process-wide map under a mutex, so a later
 * request for the same path returns the cached pointer without loading again.
 * InstalledRuntimeSwitchedOff reads an environment variable and shares no state with the loader.
 */
#include "web/webview2/runtime/runtime_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

namespace lumbra::webview2 {
namespace {

struct LoadedEngines {
    std::mutex mutex;
    std::map<std::string, CreateWebViewEngineEnvironmentFunction> by_path;
};

LoadedEngines& Engines() {
    static LoadedEngines engines;
    return engines;
}

}  // namespace

CreateWebViewEngineEnvironmentFunction LoadEngineLibrary(const std::string& folder,
                                                         HRESULT* failure) {
    std::string path = folder;
    // A slash is added only when missing, so "a/b" and "a/b/" build the same path and share one
    // cache entry; an empty folder gives the bare library name.
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    path += kEngineLibraryName;
    struct stat info {};
    // The file check runs before the lock, so a missing runtime is reported as E_RUNTIME_NOT_FOUND
    // and touches no shared state.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *failure = E_RUNTIME_NOT_FOUND;
        return nullptr;
    }
    LoadedEngines& engines = Engines();
    std::lock_guard lock(engines.mutex);
    if (const auto found = engines.by_path.find(path); found != engines.by_path.end()) {
        return found->second;
    }
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        *failure = E_FAIL;
        return nullptr;
    }
    auto entry =
        reinterpret_cast<CreateWebViewEngineEnvironmentFunction>(::dlsym(library, kEngineEntry));
    if (entry == nullptr) {
        ::dlclose(library);  // not an engine: nothing of it is in use
        *failure = E_FAIL;
        return nullptr;
    }
    // Kept loaded: environments and browsers it makes may outlive any caller.
    engines.by_path.emplace(path, entry);
    return entry;
}

bool InstalledRuntimeSwitchedOff() {
    const char* value = std::getenv(kNoInstalledRuntimeSwitch);
    // Any non-empty value other than "0" turns it on: unset, "" and "0" leave the installed
    // runtime visible, while "1" or "yes" hide it.
    return value != nullptr && !std::string_view(value).empty() && std::string_view(value) != "0";
}

}  // namespace lumbra::webview2
