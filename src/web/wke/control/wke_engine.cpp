/*
 * Binds the page engine by name. LoadWkeEngine opens the library, resolves and calls
 * wkeInitializeEx first, then fills every other slot of a WkeEntryPoints table from the
 * WKE_ENTRY_POINTS list and reports each name it cannot resolve. The table is returned by value
 * and changes nothing global; only UseWkeEngine copies it into the process-wide binding that Wke
 * and WkeBound read.
 */
#include "web/wke/control/wke_engine.h"

#include <dlfcn.h>

#include <string_view>
#include <vector>

namespace lumbra::ui {
namespace {

WkeEntryPoints& Binding() {
    static WkeEntryPoints binding;
    return binding;
}

}  // namespace

const std::vector<const char*>& WkeEntryPointNames() {
    // Each entry of the list is stringified, so the names follow the list's order exactly.
    static const std::vector<const char*> names = {
#define LUMBRA_WKE_NAME(name) #name,
        WKE_ENTRY_POINTS(LUMBRA_WKE_NAME)
#undef LUMBRA_WKE_NAME
    };
    return names;
}

std::optional<WkeEntryPoints> LoadWkeEngine(const std::string& path,
                                            const std::function<void(const char* name)>& missing) {
    // Never unloaded: the engine ends with the process.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return std::nullopt;
    }
    WkeEntryPoints table;
    table.wkeInitializeEx =
        reinterpret_cast<decltype(table.wkeInitializeEx)>(::dlsym(library, "wkeInitializeEx"));
    if (table.wkeInitializeEx == nullptr) {
        // Without wkeInitializeEx the engine cannot be started, so no table is returned.
        return std::nullopt;
    }
    // The engine is started before any other entry is looked up.
    table.wkeInitializeEx(nullptr);
// wkeInitializeEx is already set and is skipped; an entry that is not found stays null, and
// `missing` is called only when it holds a function.
#define LUMBRA_WKE_RESOLVE(name)                                                      \
    if (std::string_view(#name) != "wkeInitializeEx") {                               \
        table.name = reinterpret_cast<decltype(table.name)>(::dlsym(library, #name)); \
        if (table.name == nullptr && missing) {                                       \
            missing(#name);                                                           \
        }                                                                             \
    }
    WKE_ENTRY_POINTS(LUMBRA_WKE_RESOLVE)
#undef LUMBRA_WKE_RESOLVE
    return table;
}

void UseWkeEngine(const WkeEntryPoints& entry_points) {
    Binding() = entry_points;
}

const WkeEntryPoints& Wke() {
    return Binding();
}

bool WkeBound() {
    // Any table that LoadWkeEngine returned has wkeInitializeEx set, so this one entry marks
    // whether a binding was installed.
    return Binding().wkeInitializeEx != nullptr;
}

}  // namespace lumbra::ui
