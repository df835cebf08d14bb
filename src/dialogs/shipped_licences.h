#pragma once
// The libraries the programs and their runtime bundle ship or load, each
// with the licence it comes under, as the About dialog lists them.

#include <string>

namespace lumbra::dialogs {

struct ShippedLibrary {
    const char* name;
    const char* licence;  // SPDX identifier
};

inline constexpr ShippedLibrary kShippedLibraries[] = {
    {"GTK 3", "LGPL-2.1-or-later"},
    {"GLib, GIO", "LGPL-2.1-or-later"},
    {"WebKitGTK", "LGPL-2.1-or-later AND BSD-2-Clause"},
    {"libcurl", "curl"},
    {"OpenSSL", "Apache-2.0"},
    {"libsecret", "LGPL-2.1-or-later"},
    {"libgsf", "LGPL-2.1-only"},
    {"libzip", "BSD-3-Clause"},
    {"JsonCpp", "MIT"},
    {"pugixml", "MIT"},
    {"7-Zip (p7zip library)", "LGPL-2.1-or-later"},
    {"Node.js", "MIT"},
    {"marked", "MIT"},
    {"DOMPurify", "Apache-2.0 OR MPL-2.0"},
};

// One line a library: "name — licence".
std::string ShippedLicencesText();

}  // namespace lumbra::dialogs
