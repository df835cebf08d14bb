// Window layouts on any XML: the layout builder makes real GTK controls, so
// this target needs a display (./dev fuzz gives it a virtual one). An
// "Include" of a name ending in ".xml" reads the input itself again, which
// also tries the nesting limit of includes.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz_input.h"
#include "ui/layout_builder.h"

namespace {

// The layout being built, for the loader (a plain function) to hand out.
std::string_view current_layout;

std::optional<std::string> LoadResource(std::string_view name) {
    if (name.ends_with(".xml")) {
        return std::string(current_layout);
    }
    return std::nullopt;  // images are the image loaders' business, not ours
}

}  // namespace

// GTK, fontconfig and D-Bus keep allocations for the life of the process and
// never free them; leaks are looked for after each input, not at the end.
extern "C" const char* __asan_default_options() {
    return "leak_check_at_exit=0";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Without the accessibility bridge: its D-Bus connection allocates on
    // threads of its own at any moment, which the leak check after an input
    // can take for that input's leak.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "layout_xml needs a display (run it under xvfb-run)\n");
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    current_layout = lumbra::fuzz::AsText(data, size);
    lumbra::ui::BuildLayout(current_layout, nullptr, &LoadResource);
    return 0;
}
