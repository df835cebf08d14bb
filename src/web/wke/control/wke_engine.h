#pragma once
// The page engine as the UI library uses it: the table of its entry points,
// resolved by name from the engine library at run time. One table is the
// process's binding; until it is set every entry is null, and callers test
// an entry before they call through it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "web/wke/wke_api.h"

namespace lumbra::ui {

struct WkeEntryPoints {
// A member's name cannot be parenthesised.
#define LUMBRA_WKE_ENTRY(name) \
    decltype(&::name) name = nullptr;  // NOLINT(bugprone-macro-parentheses)
    WKE_ENTRY_POINTS(LUMBRA_WKE_ENTRY)
#undef LUMBRA_WKE_ENTRY
};

// The names of all entry points, in the order of the interface.
const std::vector<const char*>& WkeEntryPointNames();

// Loads the engine library at `path`, resolves wkeInitializeEx and starts the
// engine with no settings, then resolves every other entry point in the
// interface's order, calling `missing` with the name of each one the library
// lacks. Nothing when the library cannot be loaded or has no
// wkeInitializeEx. The library stays loaded until the process ends.
std::optional<WkeEntryPoints> LoadWkeEngine(const std::string& path,
                                            const std::function<void(const char* name)>& missing);

// Makes the table the process's binding.
void UseWkeEngine(const WkeEntryPoints& entry_points);

// The process's binding (all null while none is set).
const WkeEntryPoints& Wke();
bool WkeBound();

}  // namespace lumbra::ui
