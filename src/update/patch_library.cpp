/*
 * Opens patch libraries with dlopen and keeps their handles until the object is destroyed, when
 * each handle's Close deleter calls dlclose.
 */
#include "update/patch_library.h"

#include <dlfcn.h>

#include "app/log_file.h"

namespace lumbra::update {

void LoadedLibraries::Close::operator()(void* handle) const {
    dlclose(handle);
}

bool LoadedLibraries::Load(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        app::LogLine("The patch library could not be loaded: %s", reason != nullptr ? reason : "");
        return false;
    }
    // Only the push into handles_ is under the mutex; dlopen runs before it.
    const std::lock_guard lock(mutex_);
    handles_.emplace_back(handle);
    return true;
}

}  // namespace lumbra::update
